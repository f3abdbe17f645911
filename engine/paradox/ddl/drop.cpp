#include "engine/paradox/ddl/drop.h"

#include "engine/error.h"
#include "engine/paradox/ddl/scratch.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/rules/validity.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
void removeFile(const fs::path& p, const EngineContext& context) {
    context.beforeWrite("remove");
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) throw IoError(p.string() + ": 削除できません（" + systemMessage(ec) + "）");
}

// Removing the companions first would leave, after a crash, a table that is listed but has
// lost its index or its blobs.
void dropTable(const fs::path& db, const EngineContext& context) {
    const auto folder = db.parent_path();
    // The other table of a rule would be left naming a table that is gone.
    if (auto part = integrityMembership(db, context); !part.empty())
        throw ReadOnlyError(part + "。削除すると相手のテーブルの規則が成り立たなくなるため、削除できません");
    const auto rest = companionFiles(db);
    {
        // No commit of another program is under way while the files go, and none starts.
        TableLock lock(db, context);
        lock.lockExclusive();
        removeFile(db, context);
        syncFolder(folder, context);
        for (const auto& p : rest)
            if (p != db) removeFile(p, context);
        syncFolder(folder, context);
    }
    // Rule 13 of lock.h: the creation lock only once the table's lock is let go. The table is
    // gone by now; folders that cannot be cleared this time wait for the next of the name.
    try {
        const fs::path in = folder.empty() ? fs::path(".") : folder;
        CreationLock lock(in, db.stem().string(), context);
        clearDeadScratchFolders(in, db.stem().string(), context);
    } catch (const Error&) {}
}

void clearLeftovers(const fs::path& folder, const std::string& stem, const EngineContext& context) {
    bool removed = false;
    for (const auto& p : tableFiles(folder, stem))
        if (!text::equalIgnoreCase(p.extension().string(), ".db")) {
            removeFile(p, context);
            removed = true;
        }
    if (removed) syncFolder(folder, context);
}

}  // namespace pdx
