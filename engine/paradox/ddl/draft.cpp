/*
 * Keeps a scratch folder for one new table and, once the caller has filled the table at db(),
 * renames its files into the real folder under the creation lock.
 */
#include "engine/paradox/ddl/draft.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;

// db_ is built from scratch_, so scratch_ must stay declared before it. The context is kept by
// reference and must outlive the draft.
TableDraft::TableDraft(const fs::path& folder, const std::string& name, const EngineContext& context)
    : folder_(folder),
      name_(name),
      context_(context),
      scratch_(folder, ScratchFolder::Kind::NewTable, name, context),
      db_(scratch_.path() / (name + ".DB")) {}

void TableDraft::install() {
    const fs::path db = folder_ / db_.filename();
    CreationLock lock(folder_, name_, context_);
    prepareForNewTable(db, context_);
    std::vector<fs::path> files = tableFiles(scratch_.path(), name_);
    // The .DB last: it makes the table.
    std::stable_partition(files.begin(), files.end(),
                          [](const fs::path& p) { return !text::equalIgnoreCase(p.extension().string(), ".db"); });
    std::error_code ec;
    for (const auto& p : files) {
        const fs::path target = folder_ / p.filename();
        // symlink_status does not follow links, so even a dangling link counts as existing; a
        // rename could otherwise silently replace it.
        if (fs::exists(fs::symlink_status(target, ec))) throw IoError(target.string() + ": ファイルが既にあります");
        context_.beforeWrite("rename");
        fs::rename(p, target, ec);
        if (ec) throw IoError(target.string() + ": 新しいテーブルを移せません（" + systemMessage(ec) + "）");
    }
    syncFolder(folder_, context_);
}

}  // namespace pdx
