// Transaction's commit: the journal of the original bytes written and synced, the pages
// written in place, the journal removed; and the rollback that drops the pages.
#include <fcntl.h>
#include <algorithm>
#include <cerrno>

#include "engine/error.h"
#include "engine/paradox/journal/journal_format.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/system_message.h"

namespace pdx {

using journal::kAbsent;
using journal::kChunk;
using journal::kMagic;
using journal::put64;
using journal::removeFile;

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

// The first page at or after `number` that journaled() takes: a changed one or one of the tail
// past the lowest size; the original size is the caller's bound.
uint64_t Transaction::nextJournaled(const Entry& e, uint64_t number) const {
    const uint64_t tail = e.floor / kPage;
    if (number >= tail) return number;
    return std::min(e.dirty.next(number), tail);
}

void Transaction::journalRuns(const Entry& e, const std::function<void(uint64_t, size_t)>& run) const {
    const uint64_t pages = (e.originalSize + kPage - 1) / kPage;
    for (uint64_t n = nextJournaled(e, 0); n < pages; n = nextJournaled(e, n)) {
        const uint64_t start = n;
        while (n < pages && journaled(e, n) && (n - start) * kPage < kChunk) ++n;
        run(start * kPage, size_t(std::min(n * kPage, e.originalSize) - start * kPage));
    }
}

// Layout: magic, (only for a commit of several tables: the super-journal's name), file count, then per file its name,
// original size (or kAbsent); then the saved ranges (file, offset, length, bytes) and a closing checksum of all that
// precedes it.
void Transaction::writeJournalBody(JournalWriter& out, const std::string& super) const {
    if (super.empty()) {
        out.add(kMagic, sizeof kMagic);
    } else {
        out.add(journal::kSuperMagic, sizeof journal::kSuperMagic);
        out.add64(super.size());
        out.add(super.data(), super.size());
    }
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

void Transaction::writeJournal(const std::string& super) {
    journalFile_ = std::make_unique<File>(journal_, File::Mode::Create, context_);
    // Held until the journal is gone: while it is, no one else plays it back.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(journalFile_->fd(), F_OFD_SETLK, &fl) != 0)
        throw IoError(journal_.string() + ": ジャーナルをロックできません（" + systemMessage(errno) + "）");
    JournalWriter out(*journalFile_);
    writeJournalBody(out, super);
    journalFile_->sync();
    syncFolder(journal_.parent_path(), context_);
}

void Transaction::applyPages(Entry& e) {
    if (!e.file) e.file = std::make_unique<File>(e.path, File::Mode::Create, context_);
    // Bytes past the lowest size read as zeros unless written again.
    if (e.floor < std::min(e.file->size(), e.size)) e.file->truncate(e.floor);
    const uint64_t pages = (e.size + kPage - 1) / kPage;
    std::string run;
    uint64_t start = 0;
    auto flush = [&] {
        if (run.empty()) return;
        const uint64_t offset = start * kPage;
        e.file->write(offset, run.data(), size_t(std::min<uint64_t>(run.size(), e.size - offset)));
        run.clear();
    };
    for (uint64_t n = e.dirty.next(0); n < pages; n = e.dirty.next(n + 1)) {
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

// The lock a commit raises to EXCLUSIVE: the writer's, or one of its own in `own`; null for a
// table whose .DB the commit creates.
TableLock* Transaction::lockForCommit(std::unique_ptr<TableLock>& own) {
    std::error_code ec;
    if (lock_) return lock_;
    if (std::filesystem::exists(table_, ec)) {
        own = std::make_unique<TableLock>(table_, context_);
        own->lockReserved();
        return own.get();
    }
    // A new table: nothing to lock yet, but Paradox's lock files keep it out all the same.
    if (auto inTheWay = foreignLockFile(table_)) throw BusyError(foreignLockMessage(table_, *inTheWay));
    return nullptr;
}

void Transaction::commit() {
    if (!pending()) return;
    std::unique_ptr<TableLock> own;
    TableLock* lock = lockForCommit(own);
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
    if (std::filesystem::exists(journal_, ec) && !dropCommittedJournal(table_, context_))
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
        removeJournal();
    } catch (...) {
        undoApplied();
        throw;
    }
    finish();
}

void Transaction::removeJournal() {
    removeFile(journal_, context_);
    syncFolder(journal_.parent_path(), context_);
    journalFile_.reset();
}

// After a failure of the in-place writes, under EXCLUSIVE: the files go back from the journal.
void Transaction::undoApplied() {
    for (auto& e : files_) e->file.reset();
    try {
        // This commit holds EXCLUSIVE and the journal is its own. Its caller hears of
        // the failure itself, so nothing is announced as an interrupted change.
        playBackJournal(table_, context_, false);
    } catch (...) {
        // The journal stays; the next open plays it back.
    }
    journalFile_.reset();
}

void Transaction::rollback() {
    for (auto& e : files_) {
        clearChanges(*e);
        e->size = e->floor = e->originalSize;
    }
    cached_ = 0;
}

}  // namespace pdx
