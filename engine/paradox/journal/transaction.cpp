// Transaction's pages: the changes held over a table's files until commit, in memory up to
// the budget and in a scratch file beyond it, read back through, scrambled or plain.
#include "engine/paradox/journal/transaction.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/paradox/journal/journal_format.h"

namespace pdx {

using journal::kChunk;

// The suffix follows the whole file name, "orders.db" giving "orders.db-journal";
// superJournalNamed finds journals by that ending.
std::filesystem::path journalPathFor(const std::filesystem::path& table) {
    return std::filesystem::path(table.string() + "-journal");
}

Transaction::Transaction(std::filesystem::path table, const EngineContext& context)
    : table_(std::move(table)), journal_(journalPathFor(table_)), context_(context) {}

Transaction::~Transaction() = default;

// Returns the index that read, write, truncate and scramble take. A file to be created must not
// exist yet and is not made here; until then its content lives in the pages alone.
int Transaction::addFile(const std::filesystem::path& path, bool create) {
    auto e = std::make_unique<Entry>();
    e->path = path;
    e->create = create;
    if (!create) {
        e->file = std::make_unique<File>(path, File::Mode::ReadWrite, context_);
        // The three sizes start equal and then part: originalSize is what the file had when added,
        // size is what the transaction sees, and floor is the lowest size it was cut to.
        e->originalSize = e->size = e->floor = e->file->size();
    } else {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) throw IoError(path.string() + ": ファイルが既にあります");
    }
    files_.push_back(std::move(e));
    return int(files_.size() - 1);
}

// Ignores floor and changed pages, so it gives the content from before the transaction. With an
// original of 5000 bytes, 4096 bytes from 4096 on are 904 from the file and then zeros.
void Transaction::readOriginal(const Entry& e, uint64_t offset, size_t len, char* out) const {
    std::memset(out, 0, len);
    if (!e.file || offset >= e.originalSize) return;
    size_t have = size_t(std::min<uint64_t>(len, e.originalSize - offset));
    e.file->read(offset, have, out);
}

// What unchanged bytes read as: the original up to the lowest size the file had, zeros beyond.
void Transaction::readBase(const Entry& e, uint64_t offset, size_t len, char* out) const {
    std::memset(out, 0, len);
    // A file of 10000 bytes cut to 3000 and grown to 8000 has zeros from 3000 on, though the file
    // on disk still holds its old bytes there.
    const uint64_t end = std::min(e.floor, e.originalSize);
    if (!e.file || offset >= end) return;
    e.file->read(offset, size_t(std::min<uint64_t>(len, end - offset)), out);
}

// Looks in the newest place first: a page in memory may have an older copy in the scratch file. A
// dirty page that is not in memory has been spilled, so e.spill exists in that branch.
void Transaction::loadPage(const Entry& e, uint64_t number, char* out) const {
    auto it = e.pages.find(number);
    if (it != e.pages.end())
        std::memcpy(out, it->second.data(), kPage);
    else if (isDirty(e, number))
        e.spill->read(number * kPage, kPage, out);
    else
        readBase(e, number * kPage, kPage, out);
}

// Gives the page's copy in memory for changing and marks it dirty. The reference holds until the
// next call, which may spill and drop every page in memory.
std::string& Transaction::page(Entry& e, uint64_t number) {
    auto it = e.pages.find(number);
    if (it != e.pages.end()) return it->second;
    // With a budget of ten pages, asking for an eleventh moves the ten out first. A budget below
    // one page counts as one, as the page being changed has to be in memory.
    if ((cached_ + 1) * kPage > std::max(context_.memoryBudget, kPage)) spillAll();
    std::string bytes(kPage, '\0');
    // Loaded before it is marked dirty: a dirty page missing from memory is looked for in the
    // scratch file, where this one may never have been written.
    loadPage(e, number, bytes.data());
    e.dirty.insert(number);
    ++cached_;
    return e.pages.emplace(number, std::move(bytes)).first->second;
}

// Moves every page held in memory to its file's scratch file, in runs.
void Transaction::spillAll() {
    std::string run;
    for (auto& e : files_) {
        if (e->pages.empty()) continue;
        if (!e->spill) e->spill = std::make_unique<SpillFile>(table_.parent_path(), context_);
        // No page has this number, so the first page starts a run of its own.
        uint64_t start = 0, next = ~uint64_t{0};
        auto flush = [&] {
            if (!run.empty()) e->spill->write(start * kPage, run.data(), run.size());
            run.clear();
        };
        for (const auto& [number, bytes] : e->pages) {
            // Pages 4, 5, 6 and 9 go out as two writes, at page 4 and page 9, unless the first run
            // reaches kChunk sooner. This relies on the pages coming in ascending order.
            if (number != next || run.size() >= kChunk) {
                flush();
                start = number;
            }
            run += bytes;
            next = number + 1;
        }
        flush();
        // The dirty bits stay set: they are what tells later reads to look in the scratch file.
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
    // Bytes past the end count as different even when they are zeros, so a write that extends the
    // file makes its page dirty.
    if (offset + n > e.size) return false;
    char current[kPage];
    if (isDirty(e, number))
        e.spill->read(offset, n, current);
    else
        readBase(e, offset, n, current);
    return std::memcmp(current, src, n) == 0;
}

void Transaction::checkRange(const Entry& e, uint64_t offset, size_t len) const {
    // Subtracting avoids an overflow of offset + len. In a file of 100 bytes, 20 from 90 on are
    // refused, while 0 from 100 on are allowed.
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
            const uint64_t changed = e.dirty.next(number);
            if (changed != PageSet::kNone)
                n = size_t(std::min<uint64_t>(len, changed * kPage - offset));
            else
                n = len;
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
        // Compared first because page() marks the page dirty even if its bytes end up the same.
        if (!sameAsStored(e, number, within, src, n)) std::memcpy(page(e, number).data() + within, src, n);
        src += n;
        offset += n;
        len -= n;
    }
    // Raised after the loop, so that sameAsStored judges each page by the old end. A write of no
    // bytes past the end still grows the file to its offset.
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
        // A size of two pages and 10 bytes gives 3: page 2 is kept and loses its tail below, and
        // pages from 3 on are dropped.
        const uint64_t first = (size + kPage - 1) / kPage;  // the first page wholly past the end
        for (auto it = e.pages.lower_bound(first); it != e.pages.end(); --cached_) it = e.pages.erase(it);
        // The scratch file may still hold these pages, but without their dirty bits they are not
        // read from it again.
        e.dirty.eraseFrom(first);
        // A clean last page needs no clearing, as floor already hides the old bytes past the cut.
        if (size % kPage != 0 && isDirty(e, size / kPage)) {
            std::string& p = page(e, size / kPage);
            std::fill(p.begin() + long(size % kPage), p.end(), '\0');
        }
    }
    e.size = size;
}

// The size is taken as stored, whatever the scrambling: one that cuts a 256-byte unit makes later
// reads of that unit throw.
void Transaction::truncate(int file, uint64_t size) {
    Entry& e = *files_.at(size_t(file));
    truncateStored(e, size);
}

// Holds for reads and writes from here on; bytes already stored are not converted.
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
        // With a start of 2048, 400 bytes from 2000 on become plain(2000, 48), then chunk(2048, 0,
        // 256, 48) and chunk(2304, 0, 96, 304).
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
            // A chunk changed in part must be unscrambled first to keep its other bytes; one
            // replaced whole needs nothing of its old content.
            if (n < crypt::kChunk && at < e.size) {
                readPlainChunk(e, at, chunk);
            } else {
                // Past the end, as where the file grows: stored zeros.
                std::memset(chunk, 0, sizeof chunk);
                // Unscrambling the zeros makes the bytes around the written part come out as
                // stored zeros again when the chunk is scrambled below.
                if (n < crypt::kChunk) e.scrambling->unscramble(chunk, at);
            }
            std::memcpy(chunk + within, src + done, n);
            e.scrambling->scramble(chunk, at);
            // The whole chunk is stored, so 10 bytes written into a new chunk grow the file to
            // that chunk's end.
            writeStored(e, at, reinterpret_cast<const char*>(chunk), sizeof chunk);
        });
}

bool Transaction::pending() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& e) {
        // The floor catches a file cut and grown back to its old size, which has no dirty page yet
        // reads differently. A new file counts even when empty, since it still has to be made.
        return e->dirty.count() > 0 || e->size != e->originalSize || e->floor < e->originalSize ||
               (e->create && !e->file);
    });
}

}  // namespace pdx
