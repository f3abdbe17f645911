#include "engine/paradox/format/context.h"

namespace pdx {

void EngineContext::tellIndexOutOfDate(const std::filesystem::path& db, const std::string& message) const {
    {
        std::lock_guard<std::mutex> guard(toldMutex_);
        if (!told_.insert(db.string()).second) return;
    }
    if (indexNotice) indexNotice(message);
}

const EngineContext& defaultContext() {
    static const EngineContext context;
    return context;
}

std::shared_ptr<const EngineContext> orDefault(std::shared_ptr<const EngineContext> context) {
    if (context) return context;
    return std::shared_ptr<const EngineContext>(std::shared_ptr<void>(), &defaultContext());
}

}  // namespace pdx
