#include "engine_messages.h"

namespace pdx::sql {

std::string engineMessage(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return "内部エラー: " + std::string(e.what());
}

}  // namespace pdx::sql
