// Playing a journal back: a commit that was interrupted is undone from the original bytes its
// journal kept, once every name and range in it has been checked.
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/journal/journal_format.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/text/ascii.h"

namespace pdx {

using journal::checksumOf;
using journal::JournalReader;
using journal::kAbsent;
using journal::kMagic;
using journal::removeFile;

bool journalInUse(const std::filesystem::path& table) {
    const auto journal = journalPathFor(table);
    int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool inUse = lockedByOther(fd);
    ::close(fd);
    return inUse;
}

bool recoverJournal(const std::filesystem::path& table, const EngineContext& context) {
    std::error_code ec;
    if (!std::filesystem::exists(journalPathFor(table), ec)) return false;
    if (std::filesystem::exists(table, ec)) {
        TableLock lock(table, context);
        lock.lockShared();
        return lock.restored();
    }
    // A new table's journal: its writer holds it locked while it lives.
    if (journalInUse(table)) throw BusyError(table.string() + ": テーブルはほかのプログラムが作成中です");
    return playBackJournal(table, context);
}

namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 33;  // more than any table file can hold

// A journal may name only the table's own files: the .DB itself, its .PX and .MB and its
// secondary indexes (the extension in any case, the rest exactly as the table is named), each
// once.
void checkJournalNames(const std::filesystem::path& journal, const std::filesystem::path& table,
                       const std::vector<std::string>& names) {
    const std::string stem = table.stem().string();
    std::set<std::string> seen;
    for (const auto& name : names) {
        const std::filesystem::path p(name);
        const std::string ext = p.extension().string();
        const bool own =
            name == table.filename().string() ||
            (p.stem().string() == stem && (text::equalIgnoreCase(ext, ".PX") || text::equalIgnoreCase(ext, ".MB") ||
                                           isSecondaryIndexExtension(ext)));
        const bool plain = !name.empty() && name.find('/') == std::string::npos &&
                           name.find('\0') == std::string::npos && p.filename() == p;
        if (!own || !plain)
            throw FormatError(journal.string() + ": ジャーナルがテーブル " + table.filename().string() +
                              " のファイルでない「" + name +
                              "」を指しています。元に戻さず、調べられるよう残してあります");
        if (!seen.insert(name).second)
            throw FormatError(journal.string() + ": ジャーナルが「" + name +
                              "」を 2 回指しています。元に戻さず、調べられるよう残してあります");
    }
}

[[noreturn]] void damagedJournal(const std::filesystem::path& journal) {
    throw FormatError(journal.string() + ": ジャーナルが壊れています。元に戻さず、調べられるよう残してあります");
}

}  // namespace

bool playBackJournal(const std::filesystem::path& table, const EngineContext& context, bool announce) {
    const auto journal = journalPathFor(table);
    std::error_code ec;
    if (!std::filesystem::exists(journal, ec)) return false;
    const File file(journal);
    const uint64_t size = file.size();
    const auto folder = journal.parent_path();
    bool complete = size >= sizeof kMagic + 16;
    if (complete) {
        char magic[sizeof kMagic];
        file.read(0, sizeof magic, magic);
        JournalReader tail{file, size};
        tail.pos = size - 8;
        complete = (std::memcmp(magic, kMagic, sizeof kMagic) == 0 ||
                    std::memcmp(magic, journal::kSuperMagic, sizeof kMagic) == 0) &&
                   tail.u64() == checksumOf(file, size - 8);
    }
    if (!complete) {
        // The crash came while the journal was written, before any in-place write.
        removeFile(journal, context);
        syncFolder(folder, context);
        return false;
    }
    JournalReader r{file, size - 8};
    r.take(sizeof kMagic);
    // A commit of several tables: undone only while its super-journal is there.
    char magic[sizeof kMagic];
    file.read(0, sizeof magic, magic);
    std::string super;
    if (std::memcmp(magic, journal::kSuperMagic, sizeof magic) == 0) {
        super = superJournalNamedBy(file);
        r.pos += 8 + super.size();
        if (!isSuperJournalName(super))
            throw FormatError(journal.string() + ": ジャーナルがスーパージャーナルでない「" + super +
                              "」を指しています。元に戻さず、調べられるよう残してあります");
        if (!std::filesystem::exists(folder / super, ec)) {
            // The change committed: its super-journal went as the commit point.
            removeFile(journal, context);
            syncFolder(folder, context);
            return false;
        }
        readSuperJournal(folder / super, table);
    }
    struct Target {
        std::filesystem::path path;
        uint64_t size;
        std::unique_ptr<File> file;
    };
    const uint64_t count = r.u64();
    if (count > uint64_t(kMaxTableFilesWritten)) damagedJournal(journal);
    std::vector<Target> targets(static_cast<size_t>(count));
    std::vector<std::string> names;
    for (auto& t : targets) {
        names.push_back(r.take(r.u64()));
        t.size = r.u64();
        if (t.size != kAbsent && t.size > kMaxFileSize) damagedJournal(journal);
    }
    if (!r.ok) damagedJournal(journal);
    checkJournalNames(journal, table, names);
    for (size_t i = 0; i < targets.size(); ++i) targets[i].path = folder / names[i];
    // Every range is checked before the first byte is written back.
    const uint64_t rangesAt = r.pos;
    for (uint64_t n = r.u64(); r.ok && n > 0; --n) {
        const uint64_t index = r.u64(), offset = r.u64(), len = r.u64();
        r.skip(len);
        if (!r.ok || index >= targets.size() || targets[index].size == kAbsent || offset > targets[index].size ||
            len > targets[index].size - offset)
            damagedJournal(journal);
    }
    if (!r.ok || r.pos != size - 8) damagedJournal(journal);
    for (auto& t : targets) {
        if (t.size == kAbsent) continue;
        if (std::filesystem::is_symlink(t.path, ec))
            throw FormatError(journal.string() + ": " + t.path.string() +
                              " はシンボリックリンクです。ジャーナルから元に戻していません");
        t.file = std::make_unique<File>(
            t.path, std::filesystem::exists(t.path, ec) ? File::Mode::ReadWrite : File::Mode::Create, context);
    }
    JournalReader again{file, size - 8};
    again.pos = rangesAt;
    std::string chunk;
    for (uint64_t n = again.u64(); n > 0; --n) {
        const uint64_t index = again.u64();
        uint64_t offset = again.u64(), len = again.u64();
        while (len > 0) {
            chunk.resize(size_t(std::min<uint64_t>(JournalReader::kBuffer, len)));
            again.read(chunk.data(), chunk.size());
            targets[index].file->write(offset, chunk.data(), chunk.size());
            offset += chunk.size();
            len -= chunk.size();
        }
    }
    for (auto& t : targets) {
        if (!t.file) {
            if (std::filesystem::exists(t.path, ec) || std::filesystem::is_symlink(t.path, ec))
                removeFile(t.path, context);
            continue;
        }
        t.file->truncate(t.size);
        t.file->sync();
    }
    syncFolder(folder, context);
    // The last table of its commit takes the super-journal away before its own journal: a kill
    // in between leaves a journal whose super-journal is gone, over files already put back,
    // which the next opener simply removes.
    if (!super.empty() && !superJournalNamed(folder, super, journal) && std::filesystem::exists(folder / super, ec)) {
        removeFile(folder / super, context);
        syncFolder(folder, context);
    }
    removeFile(journal, context);
    syncFolder(folder, context);
    if (!super.empty()) settleSuperJournal(folder, super, context);
    if (announce) context.tellRecovery(table.string() + ": 中断された変更をジャーナルから元に戻しました");
    return true;
}

}  // namespace pdx
