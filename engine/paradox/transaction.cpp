/*
 * Makes changes to a table's files take effect together or not at all. Reads and writes go through
 * an in-memory overlay of dirty pages for each file, so the files stay untouched until commit.
 * Commit saves the original bytes of those pages in a journal and syncs it, writes the pages in
 * place, and removes the journal last. After a failure or a crash the journal is played back:
 * saved bytes return, old sizes are restored and files the commit created are deleted. Undoing
 * relies on that order of steps, each synced before the next.
 */
#include "transaction.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "bytes.h"
#include "engine/error.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"
#include "lock.h"

namespace pdx {
namespace {

constexpr char kMagic[8] = {'P', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr uint64_t kAbsent = ~uint64_t{0};  // original size of a file the commit creates

// A function-local static is built on first use, so the notice can be set at any point of program
// start.
std::function<void(const std::string&)>& recoveryNotice() {
    static std::function<void(const std::string&)> notice;
    return notice;
}

// 64-bit FNV-1a; the unsigned product is meant to wrap. It tells a completely written journal from
// a torn one.
uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Low byte first on any machine, as JournalReader::u64 reads it: 0x0102 goes out as 02 01 and six
// zero bytes.
void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}

// Sequential reads of a journal, failing on a short one.
struct JournalReader {
    // Only a reference, so the string has to outlive the reader.
    const std::string& bytes;
    size_t pos = 0;
    // Stays false once a read has failed, so several reads can be made in a row and checked once
    // before their values are relied on.
    bool ok = true;
    uint64_t u64() {
        if (bytes.size() - pos < 8) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(bytes[pos + i])) << (8 * i);
        pos += 8;
        return v;
    }
    // The length comes from the journal and may be any 64-bit number. It is compared with what is
    // left, not added to pos, so a huge one cannot wrap round and pass.
    std::string take(uint64_t n) {
        if (bytes.size() - pos < n) {
            ok = false;
            return {};
        }
        std::string s = bytes.substr(pos, n);
        pos += n;
        return s;
    }
};

std::string readWholeFile(const std::filesystem::path& p) {
    File f(p);
    return f.read(0, f.size());
}

// A file that is not there is no error: std::filesystem::remove leaves ec clear for it.
void removeFile(const std::filesystem::path& p) {
    beforeWrite("remove");
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) throw IoError(p.string() + ": 削除できません（" + systemMessage(ec) + "）");
}

}  // namespace

// Appended to the whole name, so T.DB gives T.DB-journal in the same folder.
std::filesystem::path journalPathFor(const std::filesystem::path& table) {
    return std::filesystem::path(table.string() + "-journal");
}

// Replaces any earlier notice. An empty function turns announcements off, since playBackJournal
// tests it before the call.
void setRecoveryNotice(std::function<void(const std::string&)> notice) {
    recoveryNotice() = std::move(notice);
}

// journal_ is computed from table_, so table_ has to be declared first in the class.
Transaction::Transaction(std::filesystem::path table) : table_(std::move(table)), journal_(journalPathFor(table_)) {}

Transaction::~Transaction() = default;

// Returns the index by which read, write and truncate name the file. A file to be created is only
// noted here and opened in applyPages, so until commit there is nothing on disk to clean up.
int Transaction::addFile(const std::filesystem::path& path, bool create) {
    auto e = std::make_unique<Entry>();
    e->path = path;
    e->create = create;
    if (!create) {
        e->file = std::make_unique<File>(path, File::Mode::ReadWrite);
        e->originalSize = e->size = e->file->size();
    } else {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) throw IoError(path.string() + ": ファイルが既にあります");
    }
    files_.push_back(std::move(e));
    return int(files_.size() - 1);
}

// Fills the whole buffer: what lies past the original end, or belongs to a file not yet created,
// comes out as zeros. With an original size of 5000, a request for 4096 bytes at 4096 reads 904
// bytes and leaves 3192 zeros.
void Transaction::readOriginal(const Entry& e, uint64_t offset, size_t len, char* out) const {
    std::memset(out, 0, len);
    if (!e.file || offset >= e.originalSize) return;
    size_t have = size_t(std::min<uint64_t>(len, e.originalSize - offset));
    e.file->read(offset, have, out);
}

// Being in the map is what makes a page dirty: it will be journaled and written back. Call this
// only for a page about to change; plain reads go round it.
std::string& Transaction::page(Entry& e, uint64_t number) {
    auto it = e.pages.find(number);
    if (it != e.pages.end()) return it->second;
    std::string bytes(kPage, '\0');
    readOriginal(e, number * kPage, kPage, bytes.data());
    return e.pages.emplace(number, std::move(bytes)).first->second;
}

// Rewriting bytes with what they hold already leaves the page clean, so that rebuilding a
// structure whole writes (and journals) only what really changed.
bool Transaction::sameAsStored(const Entry& e, uint64_t number, uint64_t within, const char* src, size_t n) const {
    auto it = e.pages.find(number);
    if (it != e.pages.end()) return std::memcmp(it->second.data() + within, src, n) == 0;
    uint64_t offset = number * kPage + within;
    // Bytes past the original end have no stored copy to compare with, so a write there dirties
    // its page even when it writes zeros.
    if (offset + n > std::min(e.size, e.originalSize)) return false;
    char current[kPage];
    readOriginal(e, offset, n, current);
    return std::memcmp(current, src, n) == 0;
}

void Transaction::read(int file, uint64_t offset, size_t len, void* out) const {
    const Entry& e = *files_.at(size_t(file));
    // Written as a subtraction so that offset + len cannot overflow. Reading zero bytes exactly at
    // the end is allowed.
    if (offset > e.size || len > e.size - offset)
        throw FormatError(e.path.string() + ": 位置 " + std::to_string(offset) + " からの " + std::to_string(len) +
                          " バイトがファイルの終わり (大きさ " + std::to_string(e.size) + ") を越えています");
    auto* dst = static_cast<char*>(out);
    // One page at a time, because a dirty page must win over the file's old bytes while its
    // neighbours may still be clean.
    while (len > 0) {
        uint64_t number = offset / kPage, within = offset % kPage;
        size_t n = size_t(std::min<uint64_t>(len, kPage - within));
        auto it = e.pages.find(number);
        if (it != e.pages.end())
            std::memcpy(dst, it->second.data() + within, n);
        else
            readOriginal(e, offset, n, dst);
        dst += n;
        offset += n;
        len -= n;
    }
}

std::string Transaction::read(int file, uint64_t offset, size_t len) const {
    std::string s(len, '\0');
    read(file, offset, len, s.data());
    return s;
}

// Goes only to the overlay. A write past the end is allowed and grows the file; the gap it leaves
// reads as zeros, because readOriginal pads and page() copies that padding.
void Transaction::write(int file, uint64_t offset, const void* data, size_t len) {
    Entry& e = *files_.at(size_t(file));
    const auto* src = static_cast<const char*>(data);
    uint64_t end = offset + len;
    while (len > 0) {
        uint64_t number = offset / kPage, within = offset % kPage;
        size_t n = size_t(std::min<uint64_t>(len, kPage - within));
        if (!sameAsStored(e, number, within, src, n)) std::memcpy(page(e, number).data() + within, src, n);
        src += n;
        offset += n;
        len -= n;
    }
    e.size = std::max(e.size, end);
}

void Transaction::truncate(int file, uint64_t size) {
    Entry& e = *files_.at(size_t(file));
    if (size < e.size) {
        // Bytes past the new end must read as zeros if the file grows again.
        for (auto it = e.pages.lower_bound(size / kPage); it != e.pages.end(); ++it) {
            uint64_t start = it->first * kPage;
            // Only the page that holds the new end keeps its first bytes; later pages are cleared
            // from 0.
            size_t from = size > start ? size_t(size - start) : 0;
            std::fill(it->second.begin() + long(from), it->second.end(), '\0');
        }
        // Pages of the original file past the new end are dirtied with zeros as well.
        for (uint64_t n = size / kPage; n * kPage < std::min(e.size, e.originalSize); ++n) {
            // Fetching the page also puts it in the map, and journalBytes saves only pages found
            // there. Without this the cut-off tail of the original file would not be journaled,
            // and a failed commit could not bring it back.
            std::string& p = page(e, n);
            uint64_t start = n * kPage;
            size_t from = size > start ? size_t(size - start) : 0;
            std::fill(p.begin() + long(from), p.end(), '\0');
        }
    }
    // Growing needs no pages: bytes without one read as zeros past the original end.
    e.size = size;
}

// The last test catches a new file that is still empty: it has no pages and no change of size, yet
// commit must create it.
bool Transaction::pending() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& e) {
        return !e->pages.empty() || e->size != e->originalSize || (e->create && !e->file);
    });
}

// Layout: magic, file count, then per file its name, original size (or kAbsent); then the
// saved ranges (file, offset, length, bytes) and a closing checksum of all that precedes it.
std::string Transaction::journalBytes() const {
    std::string out(kMagic, sizeof kMagic);
    put64(out, files_.size());
    for (const auto& e : files_) {
        std::string name = e->path.filename().string();
        put64(out, name.size());
        out += name;
        // kAbsent tells playback to delete the file instead of restoring it.
        put64(out, e->create ? kAbsent : e->originalSize);
    }
    // Collected apart, because the number of ranges precedes them and is known only after the
    // walk.
    std::string ranges;
    uint64_t count = 0;
    for (size_t i = 0; i < files_.size(); ++i) {
        const Entry& e = *files_[i];
        for (const auto& [number, bytes] : e.pages) {
            uint64_t offset = number * kPage;
            // Pages come in ascending order, so the rest lie past the original end too. They need
            // no saving: playback cuts the file back to its original size.
            if (offset >= e.originalSize) break;
            size_t len = size_t(std::min<uint64_t>(kPage, e.originalSize - offset));
            std::string original(len, '\0');
            // Taken from the file, not from the page, which already holds the new bytes. So the
            // journal must be built before applyPages runs.
            readOriginal(e, offset, len, original.data());
            put64(ranges, i);
            put64(ranges, offset);
            put64(ranges, len);
            ranges += original;
            ++count;
        }
    }
    put64(out, count);
    out += ranges;
    // The argument is hashed before put64 appends to out, so the checksum does not cover itself.
    put64(out, fnv1a(out));
    return out;
}

void Transaction::writeJournal() {
    std::string bytes = journalBytes();
    journalFile_ = std::make_unique<File>(journal_, File::Mode::Create);
    // Held until the journal is gone: while it is, no one else plays it back.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // A zeroed start and length lock the whole file. The lock belongs to this open file
    // description, so it lasts until journalFile_ is closed, and a lock held by another makes the
    // call fail at once instead of waiting.
    if (::fcntl(journalFile_->fd(), F_OFD_SETLK, &fl) != 0)
        throw IoError(journal_.string() + ": ジャーナルをロックできません（" + systemMessage(errno) + "）");
    journalFile_->write(0, bytes.data(), bytes.size());
    // Both the bytes and the folder entry must be on disk before the first in-place write;
    // otherwise a crash could leave changed files and no journal.
    journalFile_->sync();
    syncFolder(journal_.parent_path());
}

void Transaction::applyPages() {
    for (auto& e : files_) {
        if (!e->file) e->file = std::make_unique<File>(e->path, File::Mode::Create);
        for (const auto& [number, bytes] : e->pages) {
            uint64_t offset = number * kPage;
            // After a truncate the map still holds pages past the new end, kept for the journal.
            // They must not be written, or the file would grow again.
            if (offset >= e->size) break;
            size_t len = size_t(std::min<uint64_t>(kPage, e->size - offset));
            e->file->write(offset, bytes.data(), len);
        }
        // Writing pages can neither shorten the file nor extend it over a zero tail that has no
        // page, so the size is set separately.
        if (e->file->size() != e->size) e->file->truncate(e->size);
        e->file->sync();
    }
    syncFolder(journal_.parent_path());
}

// Makes the committed state the new baseline, so the same transaction can go on to another commit
// and a later rollback returns to this point.
void Transaction::finish() {
    for (auto& e : files_) {
        e->pages.clear();
        e->originalSize = e->size;
        e->create = false;
    }
}

// Uses the caller's lock if one was given, else takes its own for the length of the call. A table
// that does not exist yet has nothing to lock; there the lock on the journal marks the writer as
// alive. The exclusive lock is given up on success and failure alike.
void Transaction::commit() {
    if (!pending()) return;
    std::unique_ptr<TableLock> own;
    TableLock* lock = lock_;
    std::error_code ec;
    if (!lock && std::filesystem::exists(table_, ec)) {
        own = std::make_unique<TableLock>(table_);
        own->lockReserved();
        lock = own.get();
    }
    if (lock) lock->lockExclusive();
    try {
        commitLocked();
    } catch (...) {
        if (lock) lock->unlockExclusive();
        throw;
    }
    if (lock) lock->unlockExclusive();
}

void Transaction::commitLocked() {
    std::error_code ec;
    // The leftover journal may hold the only copy of another commit's original bytes, so a new one
    // is never started over it.
    if (std::filesystem::exists(journal_, ec))
        throw IoError(journal_.string() + ": 終わっていない変更のジャーナルが残っています");
    try {
        writeJournal();
    } catch (...) {
        // Nothing has been written in place yet: the files are as they were.
        if (journalFile_) std::filesystem::remove(journal_, ec);
        // Closed after the removal, so the lock lasts as long as the name exists.
        journalFile_.reset();
        throw;
    }
    try {
        applyPages();
        // This is the point of no return: with the journal gone, nothing undoes the change.
        // applyPages has already synced every file.
        removeFile(journal_);
        syncFolder(journal_.parent_path());
        journalFile_.reset();
    } catch (...) {
        // Playback opens the same files itself, so the handles are dropped first.
        for (auto& e : files_) e->file.reset();
        try {
            // This commit holds EXCLUSIVE and the journal is its own. Its caller hears of
            // the failure itself, so nothing is announced as an interrupted change.
            playBackJournal(table_, false);
        } catch (...) {
            // The journal stays; the next open plays it back.
        }
        journalFile_.reset();
        throw;
    }
    finish();
}

// Nothing was written in place, so forgetting the pages and the new size is enough.
void Transaction::rollback() {
    for (auto& e : files_) {
        e->pages.clear();
        e->size = e->originalSize;
    }
}

// A journal that cannot be opened, as when there is none, counts as not in use.
bool journalInUse(const std::filesystem::path& table) {
    const auto journal = journalPathFor(table);
    int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool inUse = lockedByOther(fd);
    ::close(fd);
    return inUse;
}

// With the table present, the answer comes from the lock object after lockShared. Without it, the
// journal's own lock tells a living writer, which gives BusyError, from a dead one, whose journal
// is played back here.
bool recoverJournal(const std::filesystem::path& table) {
    std::error_code ec;
    if (!std::filesystem::exists(journalPathFor(table), ec)) return false;
    if (std::filesystem::exists(table, ec)) {
        TableLock lock(table);
        lock.lockShared();
        return lock.restored();
    }
    // A new table's journal: its writer holds it locked while it lives.
    if (journalInUse(table)) throw BusyError(table.string() + ": テーブルはほかのプログラムが作成中です");
    return playBackJournal(table);
}

namespace {

constexpr uint64_t kMaxFileSize = uint64_t(1) << 33;  // more than any table file can hold

// A journal may name only the table's own files: the .DB itself, and its .PX and .MB (the
// extension in any case, the rest exactly as the table is named), each once.
void checkJournalNames(const std::filesystem::path& journal, const std::filesystem::path& table,
                       const std::vector<std::string>& names) {
    const std::string stem = table.stem().string();
    std::set<std::string> seen;
    for (const auto& name : names) {
        const std::filesystem::path p(name);
        const std::string ext = p.extension().string();
        const bool own =
            name == table.filename().string() ||
            (p.stem().string() == stem && (text::equalIgnoreCase(ext, ".PX") || text::equalIgnoreCase(ext, ".MB")));
        // Needed beside the test above, because stem() ignores folders: for table T.DB the name
        // x/T.MB has the right stem and extension, and only the slash gives it away.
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

// Returns true only when files were restored. The journal is checked in full before a target is
// opened, and a damaged one is left in place.
bool playBackJournal(const std::filesystem::path& table, bool announce) {
    const auto journal = journalPathFor(table);
    std::error_code ec;
    if (!std::filesystem::exists(journal, ec)) return false;
    const std::string bytes = readWholeFile(journal);
    const auto folder = journal.parent_path();
    JournalReader r{bytes};
    // Magic, file count and checksum take 24 bytes at the least; this also keeps the subtractions
    // of 8 below from wrapping.
    bool complete = bytes.size() >= sizeof kMagic + 16 && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
    if (complete) {
        std::string body = bytes.substr(0, bytes.size() - 8);
        JournalReader tail{bytes, bytes.size() - 8};
        complete = tail.u64() == fnv1a(body);
    }
    if (!complete) {
        // The crash came while the journal was written, before any in-place write.
        removeFile(journal);
        syncFolder(folder);
        return false;
    }
    r.take(sizeof kMagic);
    struct Target {
        std::filesystem::path path;
        uint64_t size;
        std::unique_ptr<File> file;
    };
    const uint64_t count = r.u64();
    // Checked before the vector is sized by it.
    if (count > 16) damagedJournal(journal);
    std::vector<Target> targets(static_cast<size_t>(count));
    std::vector<std::string> names;
    for (auto& t : targets) {
        names.push_back(r.take(r.u64()));
        t.size = r.u64();
        if (t.size != kAbsent && t.size > kMaxFileSize) damagedJournal(journal);
    }
    if (!r.ok) damagedJournal(journal);
    // Has to come before the names are joined to the folder and opened.
    checkJournalNames(journal, table, names);
    for (size_t i = 0; i < targets.size(); ++i) targets[i].path = folder / names[i];
    // Every range is checked before the first byte is written back.
    struct Range {
        uint64_t index, offset;
        std::string original;
    };
    std::vector<Range> ranges;
    for (uint64_t n = r.u64(); r.ok && n > 0; --n) {
        Range g;
        g.index = r.u64();
        g.offset = r.u64();
        const uint64_t len = r.u64();
        g.original = r.take(len);
        // The order of the tests matters: the index before it is used, the offset before it is
        // subtracted. For a size of 5000 and offset 4096, a length of 904 passes and 905 is
        // damage.
        if (!r.ok || g.index >= targets.size() || targets[g.index].size == kAbsent ||
            g.offset > targets[g.index].size || len > targets[g.index].size - g.offset)
            damagedJournal(journal);
        ranges.push_back(std::move(g));
    }
    // The ranges must end exactly where the checksum starts; bytes left over are damage too.
    if (!r.ok || r.pos != bytes.size() - 8) damagedJournal(journal);
    for (auto& t : targets) {
        if (t.size == kAbsent) continue;
        if (std::filesystem::is_symlink(t.path, ec))
            throw FormatError(journal.string() + ": " + t.path.string() +
                              " はシンボリックリンクです。ジャーナルから元に戻していません");
        t.file = std::make_unique<File>(
            t.path, std::filesystem::exists(t.path, ec) ? File::Mode::ReadWrite : File::Mode::Create);
    }
    for (const auto& g : ranges) targets[g.index].file->write(g.offset, g.original.data(), g.original.size());
    for (auto& t : targets) {
        if (!t.file) {
            // exists() follows links, so a dangling symbolic link is seen only by is_symlink.
            // Removal takes the link, not its target.
            if (std::filesystem::exists(t.path, ec) || std::filesystem::is_symlink(t.path, ec)) removeFile(t.path);
            continue;
        }
        t.file->truncate(t.size);
        t.file->sync();
    }
    // The restored files must be on disk before the journal goes. A crash before that leaves the
    // journal, and playing it back again writes the same bytes.
    syncFolder(folder);
    removeFile(journal);
    syncFolder(folder);
    if (announce && recoveryNotice())
        recoveryNotice()(table.string() + ": 中断された変更をジャーナルから元に戻しました");
    return true;
}

}  // namespace pdx
