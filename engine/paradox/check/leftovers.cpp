#include "engine/paradox/check/leftovers.h"

#include <set>

#include "engine/error.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/ddl/scratch.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

using Kind = Leftover::Kind;

// The table a leftover belongs to, for its creation lock.
std::string tableNameOf(const Leftover& l) {
    const std::string file = l.path.filename().string();
    if (l.kind == Kind::ScratchFolder) return scratchFolderTable(file);
    if (l.kind == Kind::CreationLockFile) return creationLockName(file);
    return l.path.stem().string();
}

bool isIndexExtension(const std::string& ext) {
    return text::equalIgnoreCase(ext, ".PX") || isSecondaryIndexExtension(ext);
}

bool isCompanionExtension(const std::string& ext) {
    static const std::set<std::string> kinds = {".PX", ".MB", ".VAL", ".TV", ".FAM"};
    return kinds.count(text::asciiUpper(ext)) || isSecondaryIndexExtension(ext);
}

// Whether `l` is still what it was found to be.
bool stillLeftover(const fs::path& folder, const Leftover& l) {
    std::error_code ec;
    switch (l.kind) {
        case Kind::ScratchFolder:
            return true;  // clearDeadScratchFolder looks for itself
        case Kind::TableLockFile:
            return isLeftoverLockFile(l.path);
        case Kind::CreationLockFile:
            return fs::exists(l.path, ec) && !heldByOther(l.path);
        default:
            for (const auto& p : tableFiles(folder, tableNameOf(l)))
                if (text::equalIgnoreCase(p.extension().string(), ".db")) return false;
            return fs::exists(l.path, ec);
    }
}

// Removes one leftover under the creation lock of its name; false when it is no leftover now.
bool clearOne(const fs::path& folder, const Leftover& l, const EngineContext& context) {
    if (l.kind == Kind::SuperJournal) {
        // Looks again for a journal that names it; no table's name is involved.
        settleSuperJournal(folder, l.path.filename().string(), context);
        std::error_code ec;
        return !fs::exists(l.path, ec);
    }
    // A creation lock file goes with the lock taken over; the others under it.
    CreationLock lock(folder, tableNameOf(l), context);
    if (l.kind == Kind::CreationLockFile) return true;
    if (!stillLeftover(folder, l)) return false;
    switch (l.kind) {
        case Kind::ScratchFolder:
            return clearDeadScratchFolder(l.path, context);
        case Kind::NewTableJournal: {
            auto table = l.path;
            recoverJournal(table.replace_extension(l.path.extension().string().substr(0, 3)), context);
            std::error_code ec;
            return !fs::exists(l.path, ec);
        }
        case Kind::TableLockFile:
            return removeIfLeftoverLockFile(l.path);
        default:
            removeFile(l.path, context);
            syncFolder(folder, context);
            return true;
    }
}

}  // namespace

std::vector<Leftover> findLeftovers(const fs::path& folder, const std::string& name) {
    std::vector<Leftover> found;
    std::set<std::string> tables;  // stems of the .DB files, in upper case
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        files.push_back(it->path());
        if (text::equalIgnoreCase(it->path().extension().string(), ".db"))
            tables.insert(text::asciiUpper(it->path().stem().string()));
    }
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    for (const auto& p : files) {
        const std::string file = p.filename().string(), ext = p.extension().string(), stem = p.stem().string();
        if (isSuperJournalName(file)) {
            if (name.empty() && !superJournalNamed(folder, file)) found.push_back({Kind::SuperJournal, p, true});
            continue;
        }
        if (const std::string table = creationLockName(file); !table.empty()) {
            if ((name.empty() || text::equalIgnoreCase(table, name)) && !heldByOther(p))
                found.push_back({Kind::CreationLockFile, p, true});
            continue;
        }
        if (!name.empty() && !text::equalIgnoreCase(stem, name)) continue;
        if (text::equalIgnoreCase(ext, ".LCK")) {
            if (isLeftoverLockFile(p)) found.push_back({Kind::TableLockFile, p, true});
        } else if (!tables.count(text::asciiUpper(stem))) {
            if (text::equalIgnoreCase(ext, ".db-journal"))
                found.push_back({Kind::NewTableJournal, p, true});
            else if (isCompanionExtension(ext))
                found.push_back({Kind::Companion, p, isIndexExtension(ext)});
        }
    }
    for (const auto& dir : deadScratchFolders(folder, name)) found.push_back({Kind::ScratchFolder, dir, true});
    return found;
}

std::string describeLeftover(const Leftover& l) {
    const std::string at = l.path.string() + ": ";
    switch (l.kind) {
        case Kind::Companion:
            return at + "テーブル " + l.path.stem().string() + ".DB のないファイルです（削除が中断されたときの残り）" +
                   (l.clearable ? "" : "。データを含むことがあるため、自動では削除しません");
        case Kind::ScratchFolder:
            return at + "中断されたテーブルの作成か変更の作業フォルダです";
        case Kind::NewTableJournal:
            return at + "作成が中断されたテーブルのジャーナルです";
        case Kind::TableLockFile:
            return at + "このプログラムが残した空のロックファイルで、どのプログラムも使っていません";
        case Kind::CreationLockFile:
            return at + "中断されたテーブルの作成か削除のロックファイルです";
        case Kind::SuperJournal:
            return at + "どのジャーナルからも指されていない、終わった変更のスーパージャーナルです";
    }
    return at;
}

std::vector<Leftover> clearLeftoverFiles(const fs::path& folder, const std::vector<Leftover>& found,
                                         const EngineContext& context) {
    std::vector<Leftover> cleared;
    for (const auto& l : found) {
        if (!l.clearable) continue;
        try {
            if (clearOne(folder, l, context)) cleared.push_back(l);
        } catch (const BusyError&) {
            // In use again: then it is no leftover, or it is cleared when the name is let go.
        }
    }
    return cleared;
}

}  // namespace pdx
