#include "engine/paradox/journal/transaction.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

constexpr char kMagic[8] = {'P', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr uint64_t kAbsent = ~uint64_t{0};  // original size of a file the commit creates

void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}

// Sequential reads of a journal file up to `end`, in chunks, failing on a short one: a journal
// of any size is played back in the same memory.
struct JournalReader {
    static constexpr size_t kBuffer = size_t(1) << 20;
    const File& file;
    uint64_t end;
    uint64_t pos = 0;
    bool ok = true;
    std::string buffer;
    uint64_t bufferAt = 0;

    bool fits(uint64_t n) {
        if (ok && pos <= end && n <= end - pos) return true;
        ok = false;
        return false;
    }
    void read(void* out, uint64_t n) {
        if (!fits(n)) return;
        auto* dst = static_cast<char*>(out);
        while (n > 0) {
            if (pos < bufferAt || pos >= bufferAt + buffer.size()) {
                bufferAt = pos;
                buffer.resize(size_t(std::min<uint64_t>(kBuffer, end - pos)));
                file.read(pos, buffer.size(), buffer.data());
            }
            const size_t k = size_t(std::min<uint64_t>(n, bufferAt + buffer.size() - pos));
            std::memcpy(dst, buffer.data() + (pos - bufferAt), k);
            dst += k;
            pos += k;
            n -= k;
        }
    }
    uint64_t u64() {
        uint8_t b[8] = {};
        read(b, 8);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
        return ok ? v : 0;
    }
    std::string take(uint64_t n) {
        if (!fits(n)) return {};
        std::string s(size_t(n), '\0');
        read(s.data(), n);
        return s;
    }
    void skip(uint64_t n) {
        if (fits(n)) pos += n;
    }
};

// The checksum of a file's first `len` bytes, read in chunks.
uint64_t checksumOf(const File& f, uint64_t len) {
    uint64_t h = 1469598103934665603ull;
    std::string chunk;
    for (uint64_t pos = 0; pos < len;) {
        chunk.resize(size_t(std::min<uint64_t>(JournalReader::kBuffer, len - pos)));
        f.read(pos, chunk.size(), chunk.data());
        for (unsigned char c : chunk) h = (h ^ c) * 1099511628211ull;
        pos += chunk.size();
    }
    return h;
}

void removeFile(const std::filesystem::path& p, const EngineContext& context) {
    context.beforeWrite("remove");
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) throw IoError(p.string() + ": 削除できません（" + systemMessage(ec) + "）");
}

}  // namespace

std::filesystem::path journalPathFor(const std::filesystem::path& table) {
    return std::filesystem::path(table.string() + "-journal");
}

Transaction::Transaction(std::filesystem::path table, const EngineContext& context)
    : table_(std::move(table)), journal_(journalPathFor(table_)), context_(context) {}

Transaction::~Transaction() = default;

int Transaction::addFile(const std::filesystem::path& path, bool create) {
    auto e = std::make_unique<Entry>();
    e->path = path;
    e->create = create;
    if (!create) {
        e->file = std::make_unique<File>(path, File::Mode::ReadWrite, context_);
        e->originalSize = e->size = e->floor = e->file->size();
    } else {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) throw IoError(path.string() + ": ファイルが既にあります");
    }
    files_.push_back(std::move(e));
    return int(files_.size() - 1);
}

namespace {

// Pages go to the files, the journal and the scratch file in runs of up to this many bytes.
constexpr size_t kChunk = size_t(1) << 20;

}  // namespace

void Transaction::readOriginal(const Entry& e, uint64_t offset, size_t len, char* out) const {
    std::memset(out, 0, len);
    if (!e.file || offset >= e.originalSize) return;
    size_t have = size_t(std::min<uint64_t>(len, e.originalSize - offset));
    e.file->read(offset, have, out);
}

// What unchanged bytes read as: the original up to the lowest size the file had, zeros beyond.
void Transaction::readBase(const Entry& e, uint64_t offset, size_t len, char* out) const {
    std::memset(out, 0, len);
    const uint64_t end = std::min(e.floor, e.originalSize);
    if (!e.file || offset >= end) return;
    e.file->read(offset, size_t(std::min<uint64_t>(len, end - offset)), out);
}

void Transaction::loadPage(const Entry& e, uint64_t number, char* out) const {
    auto it = e.pages.find(number);
    if (it != e.pages.end())
        std::memcpy(out, it->second.data(), kPage);
    else if (isDirty(e, number))
        e.spill->read(number * kPage, kPage, out);
    else
        readBase(e, number * kPage, kPage, out);
}

void Transaction::setDirty(Entry& e, uint64_t number, bool on) {
    if (number >= e.dirty.size()) {
        if (!on) return;
        e.dirty.resize(std::max<size_t>(size_t(number) + 1, e.dirty.size() * 2));
    }
    if (e.dirty[number] == on) return;
    e.dirty[number] = on;
    if (on)
        ++e.dirtyCount;
    else
        --e.dirtyCount;
}

std::string& Transaction::page(Entry& e, uint64_t number) {
    auto it = e.pages.find(number);
    if (it != e.pages.end()) return it->second;
    if ((cached_ + 1) * kPage > std::max(context_.memoryBudget, kPage)) spillAll();
    std::string bytes(kPage, '\0');
    loadPage(e, number, bytes.data());
    setDirty(e, number, true);
    ++cached_;
    return e.pages.emplace(number, std::move(bytes)).first->second;
}

// Moves every page held in memory to its file's scratch file, in runs.
void Transaction::spillAll() {
    std::string run;
    for (auto& e : files_) {
        if (e->pages.empty()) continue;
        if (!e->spill) e->spill = std::make_unique<SpillFile>(table_.parent_path(), context_);
        uint64_t start = 0, next = ~uint64_t{0};
        auto flush = [&] {
            if (!run.empty()) e->spill->write(start * kPage, run.data(), run.size());
            run.clear();
        };
        for (const auto& [number, bytes] : e->pages) {
            if (number != next || run.size() >= kChunk) {
                flush();
                start = number;
            }
            run += bytes;
            next = number + 1;
        }
        flush();
        e->pages.clear();
    }
    cached_ = 0;
}

// Rewriting bytes with what they hold already leaves the page clean, so that rebuilding a
// structure whole writes (and journals) only what really changed.
bool Transaction::sameAsStored(const Entry& e, uint64_t number, uint64_t within, const char* src, size_t n) const {
    auto it = e.pages.find(number);
    if (it != e.pages.end()) return std::memcmp(it->second.data() + within, src, n) == 0;
    uint64_t offset = number * kPage + within;
    if (offset + n > e.size) return false;
    char current[kPage];
    if (isDirty(e, number))
        e.spill->read(offset, n, current);
    else
        readBase(e, offset, n, current);
    return std::memcmp(current, src, n) == 0;
}

void Transaction::checkRange(const Entry& e, uint64_t offset, size_t len) const {
    if (offset > e.size || len > e.size - offset)
        throw FormatError(e.path.string() + ": 位置 " + std::to_string(offset) + " からの " + std::to_string(len) +
                          " バイトがファイルの終わり (大きさ " + std::to_string(e.size) + ") を越えています");
}

void Transaction::readStored(const Entry& e, uint64_t offset, size_t len, char* dst) const {
    checkRange(e, offset, len);
    while (len > 0) {
        uint64_t number = offset / kPage, within = offset % kPage;
        size_t n = size_t(std::min<uint64_t>(len, kPage - within));
        if (!isDirty(e, number)) {
            // Unchanged pages in a row are read in one go.
            while (n < len && !isDirty(e, (offset + n) / kPage)) n = size_t(std::min<uint64_t>(len, n + kPage));
            readBase(e, offset, n, dst);
        } else if (auto it = e.pages.find(number); it != e.pages.end()) {
            std::memcpy(dst, it->second.data() + within, n);
        } else {
            e.spill->read(offset, n, dst);
        }
        dst += n;
        offset += n;
        len -= n;
    }
}

void Transaction::read(int file, uint64_t offset, size_t len, void* out) const {
    const Entry& e = *files_.at(size_t(file));
    if (e.scrambling)
        readScrambled(e, offset, len, static_cast<char*>(out));
    else
        readStored(e, offset, len, static_cast<char*>(out));
}

std::string Transaction::read(int file, uint64_t offset, size_t len) const {
    std::string s(len, '\0');
    read(file, offset, len, s.data());
    return s;
}

void Transaction::writeStored(Entry& e, uint64_t offset, const char* src, size_t len) {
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

void Transaction::write(int file, uint64_t offset, const void* data, size_t len) {
    Entry& e = *files_.at(size_t(file));
    if (e.scrambling)
        writeScrambled(e, offset, static_cast<const char*>(data), len);
    else
        writeStored(e, offset, static_cast<const char*>(data), len);
}

void Transaction::truncateStored(Entry& e, uint64_t size) {
    if (size < e.size) {
        // Bytes past the new end read as zeros if the file grows again.
        e.floor = std::min(e.floor, size);
        const uint64_t first = (size + kPage - 1) / kPage;  // the first page wholly past the end
        for (auto it = e.pages.lower_bound(first); it != e.pages.end(); --cached_) it = e.pages.erase(it);
        for (uint64_t n = first; n < e.dirty.size(); ++n) setDirty(e, n, false);
        if (size % kPage != 0 && isDirty(e, size / kPage)) {
            std::string& p = page(e, size / kPage);
            std::fill(p.begin() + long(size % kPage), p.end(), '\0');
        }
    }
    e.size = size;
}

void Transaction::truncate(int file, uint64_t size) {
    Entry& e = *files_.at(size_t(file));
    truncateStored(e, size);
}

void Transaction::scramble(int file, const crypt::FileScrambling& s) {
    files_.at(size_t(file))->scrambling = s;
}

// --- scrambled files: whole chunks go in and out, never part of one.

void Transaction::readPlainChunk(const Entry& e, uint64_t at, uint8_t* out) const {
    if (at + crypt::kChunk > e.size)
        throw FormatError(e.path.string() + ": 暗号化された位置 " + std::to_string(at) +
                          " からの 256 バイトの単位がファイルの終わりで切れています");
    readStored(e, at, crypt::kChunk, reinterpret_cast<char*>(out));
    e.scrambling->unscramble(out, at);
}

namespace {

// Walks [offset, offset + len) of a scrambled file: the part before the scrambled start goes to
// plain(at, n) at once, the rest to chunk(at, within, n, done) one 256-byte chunk at a time, with
// `at` the chunk's start and `done` the bytes walked before it.
template <class Plain, class Chunk>
void walkScrambled(uint64_t start, uint64_t offset, size_t len, Plain plain, Chunk chunk) {
    size_t done = 0;
    if (offset < start) {
        done = size_t(std::min<uint64_t>(len, start - offset));
        plain(offset, done);
    }
    while (done < len) {
        const uint64_t pos = offset + done;
        const uint64_t at = pos - (pos - start) % crypt::kChunk;
        const size_t within = size_t(pos - at), n = std::min(len - done, crypt::kChunk - within);
        chunk(at, within, n, done);
        done += n;
    }
}

}  // namespace

void Transaction::readScrambled(const Entry& e, uint64_t offset, size_t len, char* dst) const {
    checkRange(e, offset, len);
    uint8_t chunk[crypt::kChunk];
    walkScrambled(
        e.scrambling->start(), offset, len, [&](uint64_t at, size_t n) { readStored(e, at, n, dst); },
        [&](uint64_t at, size_t within, size_t n, size_t done) {
            readPlainChunk(e, at, chunk);
            std::memcpy(dst + done, chunk + within, n);
        });
}

void Transaction::writeScrambled(Entry& e, uint64_t offset, const char* src, size_t len) {
    uint8_t chunk[crypt::kChunk];
    walkScrambled(
        e.scrambling->start(), offset, len, [&](uint64_t at, size_t n) { writeStored(e, at, src, n); },
        [&](uint64_t at, size_t within, size_t n, size_t done) {
            if (n < crypt::kChunk && at < e.size) {
                readPlainChunk(e, at, chunk);
            } else {
                // Past the end, as where the file grows: stored zeros.
                std::memset(chunk, 0, sizeof chunk);
                if (n < crypt::kChunk) e.scrambling->unscramble(chunk, at);
            }
            std::memcpy(chunk + within, src + done, n);
            e.scrambling->scramble(chunk, at);
            writeStored(e, at, reinterpret_cast<const char*>(chunk), sizeof chunk);
        });
}

bool Transaction::pending() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& e) {
        return e->dirtyCount > 0 || e->size != e->originalSize || e->floor < e->originalSize || (e->create && !e->file);
    });
}

// The journal goes out in chunks, its checksum computed on the way.
struct Transaction::JournalWriter {
    explicit JournalWriter(File& f) : file(f) {}
    File& file;
    uint64_t offset = 0;
    uint64_t hash = 1469598103934665603ull;
    std::string buffer;

    void add(const void* data, size_t len) {
        buffer.append(static_cast<const char*>(data), len);
        if (buffer.size() >= kChunk) flush();
    }
    void add64(uint64_t v) {
        std::string b;
        put64(b, v);
        add(b.data(), b.size());
    }
    void flush() {
        for (unsigned char c : buffer) hash = (hash ^ c) * 1099511628211ull;
        file.write(offset, buffer.data(), buffer.size());
        offset += buffer.size();
        buffer.clear();
    }
    // The checksum of all that precedes it closes the journal.
    void close() {
        for (unsigned char c : buffer) hash = (hash ^ c) * 1099511628211ull;
        put64(buffer, hash);
        file.write(offset, buffer.data(), buffer.size());
        buffer.clear();
    }
};

// A page's original bytes go in the journal when the commit changes it: it was written, or
// it lies past the lowest size the file had.
bool Transaction::journaled(const Entry& e, uint64_t number) const {
    return number * kPage < e.originalSize && (isDirty(e, number) || (number + 1) * kPage > e.floor);
}

void Transaction::journalRuns(const Entry& e, const std::function<void(uint64_t, size_t)>& run) const {
    const uint64_t pages = (e.originalSize + kPage - 1) / kPage;
    for (uint64_t n = 0; n < pages;) {
        if (!journaled(e, n)) {
            ++n;
            continue;
        }
        const uint64_t start = n;
        while (n < pages && journaled(e, n) && (n - start) * kPage < kChunk) ++n;
        run(start * kPage, size_t(std::min(n * kPage, e.originalSize) - start * kPage));
    }
}

// Layout: magic, file count, then per file its name, original size (or kAbsent); then the
// saved ranges (file, offset, length, bytes) and a closing checksum of all that precedes it.
void Transaction::writeJournalBody(JournalWriter& out) const {
    out.add(kMagic, sizeof kMagic);
    out.add64(files_.size());
    for (const auto& e : files_) {
        std::string name = e->path.filename().string();
        out.add64(name.size());
        out.add(name.data(), name.size());
        out.add64(e->create ? kAbsent : e->originalSize);
    }
    uint64_t count = 0;
    for (const auto& e : files_) journalRuns(*e, [&](uint64_t, size_t) { ++count; });
    out.add64(count);
    std::string original;
    for (size_t i = 0; i < files_.size(); ++i) {
        const Entry& e = *files_[i];
        journalRuns(e, [&](uint64_t offset, size_t len) {
            original.resize(len);
            readOriginal(e, offset, len, original.data());
            out.add64(i);
            out.add64(offset);
            out.add64(len);
            out.add(original.data(), len);
        });
    }
    out.close();
}

void Transaction::writeJournal() {
    journalFile_ = std::make_unique<File>(journal_, File::Mode::Create, context_);
    // Held until the journal is gone: while it is, no one else plays it back.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(journalFile_->fd(), F_OFD_SETLK, &fl) != 0)
        throw IoError(journal_.string() + ": ジャーナルをロックできません（" + systemMessage(errno) + "）");
    JournalWriter out(*journalFile_);
    writeJournalBody(out);
    journalFile_->sync();
    syncFolder(journal_.parent_path(), context_);
}

void Transaction::applyPages(Entry& e) {
    if (!e.file) e.file = std::make_unique<File>(e.path, File::Mode::Create, context_);
    // Bytes past the lowest size read as zeros unless written again.
    if (e.floor < std::min(e.file->size(), e.size)) e.file->truncate(e.floor);
    const uint64_t pages = std::min<uint64_t>(e.dirty.size(), (e.size + kPage - 1) / kPage);
    std::string run;
    uint64_t start = 0;
    auto flush = [&] {
        if (run.empty()) return;
        const uint64_t offset = start * kPage;
        e.file->write(offset, run.data(), size_t(std::min<uint64_t>(run.size(), e.size - offset)));
        run.clear();
    };
    for (uint64_t n = 0; n < pages; ++n) {
        if (!e.dirty[n]) continue;
        if (run.empty() || start + run.size() / kPage != n || run.size() >= kChunk) {
            flush();
            start = n;
        }
        run.resize(run.size() + kPage);
        loadPage(e, n, run.data() + run.size() - kPage);
    }
    flush();
    if (e.file->size() != e.size) e.file->truncate(e.size);
    e.file->sync();
}

void Transaction::applyPages() {
    for (auto& e : files_) applyPages(*e);
    syncFolder(journal_.parent_path(), context_);
}

void Transaction::clearChanges(Entry& e) {
    e.pages.clear();
    e.dirty.clear();
    e.dirtyCount = 0;
    e.spill.reset();
}

void Transaction::finish() {
    for (auto& e : files_) {
        clearChanges(*e);
        e->originalSize = e->floor = e->size;
        e->create = false;
    }
    cached_ = 0;
}

void Transaction::commit() {
    if (!pending()) return;
    std::unique_ptr<TableLock> own;
    TableLock* lock = lock_;
    std::error_code ec;
    if (!lock && std::filesystem::exists(table_, ec)) {
        own = std::make_unique<TableLock>(table_, context_);
        own->lockReserved();
        lock = own.get();
    } else if (!lock) {
        // A new table: nothing to lock yet, but Paradox's lock files keep it out all the same.
        if (auto inTheWay = foreignLockFile(table_)) throw BusyError(foreignLockMessage(table_, *inTheWay));
    }
    if (lock) lock->lockExclusive();
    try {
        if (beforeWriting_) beforeWriting_();
        commitLocked();
    } catch (...) {
        if (lock) lock->unlockExclusive();
        throw;
    }
    if (lock) lock->unlockExclusive();
}

void Transaction::commitLocked() {
    std::error_code ec;
    if (std::filesystem::exists(journal_, ec))
        throw IoError(journal_.string() + ": 終わっていない変更のジャーナルが残っています");
    try {
        writeJournal();
    } catch (...) {
        // Nothing has been written in place yet: the files are as they were.
        if (journalFile_) std::filesystem::remove(journal_, ec);
        journalFile_.reset();
        throw;
    }
    try {
        applyPages();
        removeFile(journal_, context_);
        syncFolder(journal_.parent_path(), context_);
        journalFile_.reset();
    } catch (...) {
        for (auto& e : files_) e->file.reset();
        try {
            // This commit holds EXCLUSIVE and the journal is its own. Its caller hears of
            // the failure itself, so nothing is announced as an interrupted change.
            playBackJournal(table_, context_, false);
        } catch (...) {
            // The journal stays; the next open plays it back.
        }
        journalFile_.reset();
        throw;
    }
    finish();
}

void Transaction::rollback() {
    for (auto& e : files_) {
        clearChanges(*e);
        e->size = e->floor = e->originalSize;
    }
    cached_ = 0;
}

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
        complete = std::memcmp(magic, kMagic, sizeof kMagic) == 0 && tail.u64() == checksumOf(file, size - 8);
    }
    if (!complete) {
        // The crash came while the journal was written, before any in-place write.
        removeFile(journal, context);
        syncFolder(folder, context);
        return false;
    }
    JournalReader r{file, size - 8};
    r.take(sizeof kMagic);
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
    removeFile(journal, context);
    syncFolder(folder, context);
    if (announce) context.tellRecovery(table.string() + ": 中断された変更をジャーナルから元に戻しました");
    return true;
}

}  // namespace pdx
