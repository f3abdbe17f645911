#pragma once
// Changes to a table's files (.DB, .PX, .MB, secondary indexes) that happen all together or not at all.
//
// Writes stay in pages over the files until commit: in memory up to a fixed budget, beyond it in
// a scratch file beside the table (spill.h), so a change of any size takes the same memory.
// Commit first writes a rollback
// journal beside the table with the original bytes of every page about to change and the
// original size of every file, syncs it, then writes the pages in place, syncs the files and
// removes the journal. A journal found later means a commit was interrupted: playing it back
// restores the files exactly as they were before that commit.
//
// Commit holds the table's EXCLUSIVE lock (see lock.h) from before the journal is created
// until after it is removed, and a write lock on the journal file itself for as long as it
// exists. A journal names only files of its own table, and each name is checked before any of
// them is touched.
//
// Several tables commit together through commitTogether (super_journal.h): each table's journal
// then also names the folder's super-journal of that commit, which is the commit point.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/page_set.h"
#include "engine/paradox/journal/spill.h"

namespace pdx {
class TableLock;

class Transaction {
public:
    // `table` is the .DB file; the journal lies beside it. `context` gives the memory budget,
    // the write hook and whether to sync, and is told of a journal played back.
    Transaction(std::filesystem::path table, const EngineContext& context);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Adds an existing file (opened read-write) or, with `create`, a file made at commit.
    int addFile(const std::filesystem::path& path, bool create = false);
    const std::filesystem::path& path(int file) const { return files_.at(size_t(file))->path; }

    uint64_t size(int file) const { return files_.at(size_t(file))->size; }
    // Reads through the pending changes. Throws FormatError past the (pending) end.
    void read(int file, uint64_t offset, size_t len, void* out) const;
    std::string read(int file, uint64_t offset, size_t len) const;
    void write(int file, uint64_t offset, const void* data, size_t len);
    void write(int file, uint64_t offset, const std::string& data) { write(file, offset, data.data(), data.size()); }
    void truncate(int file, uint64_t size);
    // The file's bytes from `s.start()` on are stored scrambled (a password-protected table):
    // reads give them plain and writes scramble them, a chunk at a time, while the journal
    // keeps them as stored. Bytes the file grows by are stored as zeros, as the original
    // program leaves the space past the end of a blob; read plain, they are zeros unscrambled,
    // and the bytes of a chunk that a write leaves alone stay stored as they were.
    void scramble(int file, const crypt::FileScrambling& s);

    bool pending() const;
    // The lock of a writer that holds RESERVED on the table; commit raises it to EXCLUSIVE and
    // back. Without one, commit takes its own (when the table's .DB exists already).
    void useLock(TableLock* lock) { lock_ = lock; }
    // Called by commit under EXCLUSIVE before anything is written; what it throws ends the
    // commit with the files as before. For checks against other tables that must still hold
    // when the change lands (referential integrity).
    void checkBeforeWriting(std::function<void()> check) { beforeWriting_ = std::move(check); }
    // Makes the pending changes durable, all or nothing. On failure the files are as before.
    // Throws BusyError when the table stays in use longer than the lock timeout.
    void commit();
    // Drops the pending changes.
    void rollback();
    const std::filesystem::path& table() const { return table_; }

private:
    static constexpr uint64_t kPage = 512;
    struct Entry {
        std::filesystem::path path;
        bool create = false;
        std::unique_ptr<File> file;  // null for a file not yet created
        uint64_t originalSize = 0;
        uint64_t size = 0;
        // The lowest size since the last commit: from here on the file reads as zeros where
        // no page was written.
        uint64_t floor = 0;
        PageSet dirty;                          // pages changed, in `pages` or in `spill`
        std::map<uint64_t, std::string> pages;  // page number -> kPage bytes, held in memory
        std::unique_ptr<SpillFile> spill;       // changed pages moved out of memory, each at its own offset
        std::optional<crypt::FileScrambling> scrambling;
    };
    void checkRange(const Entry& e, uint64_t offset, size_t len) const;
    void readStored(const Entry& e, uint64_t offset, size_t len, char* out) const;
    void writeStored(Entry& e, uint64_t offset, const char* src, size_t len);
    void truncateStored(Entry& e, uint64_t size);
    void readPlainChunk(const Entry& e, uint64_t at, uint8_t* out) const;
    void readScrambled(const Entry& e, uint64_t offset, size_t len, char* out) const;
    void writeScrambled(Entry& e, uint64_t offset, const char* src, size_t len);
    bool isDirty(const Entry& e, uint64_t number) const { return e.dirty.contains(number); }
    std::string& page(Entry& e, uint64_t number);
    void loadPage(const Entry& e, uint64_t number, char* out) const;
    void readBase(const Entry& e, uint64_t offset, size_t len, char* out) const;
    bool sameAsStored(const Entry& e, uint64_t number, uint64_t within, const char* src, size_t n) const;
    void readOriginal(const Entry& e, uint64_t offset, size_t len, char* out) const;
    void spillAll();
    void clearChanges(Entry& e);
    bool journaled(const Entry& e, uint64_t number) const;
    uint64_t nextJournaled(const Entry& e, uint64_t number) const;
    // `super`: the name of the super-journal this journal belongs to, empty for a commit alone.
    void writeJournal(const std::string& super = {});
    TableLock* lockForCommit(std::unique_ptr<TableLock>& own);
    void removeJournal();
    void undoApplied();
    struct JournalWriter;
    void journalRuns(const Entry& e, const std::function<void(uint64_t, size_t)>& run) const;
    void writeJournalBody(JournalWriter& out, const std::string& super) const;
    void applyPages();
    void applyPages(Entry& e);
    void finish();
    void commitLocked();
    friend void commitTogether(const std::vector<Transaction*>& transactions, const EngineContext& context);

    std::filesystem::path table_;
    std::filesystem::path journal_;
    const EngineContext& context_;
    TableLock* lock_ = nullptr;
    std::function<void()> beforeWriting_;
    std::unique_ptr<File> journalFile_;  // open and write-locked while the journal exists
    std::vector<std::unique_ptr<Entry>> files_;
    uint64_t cached_ = 0;  // pages held in memory over all files
};

// The journal path for a table file.
std::filesystem::path journalPathFor(const std::filesystem::path& table);

// Plays back the journal of `table` if one is there and its writer has gone, taking the
// table's locks as lock.h says. Returns true when files were restored. An incomplete journal
// (the crash came before the first in-place write) is just removed. Throws FormatError for a
// journal that names files other than the table's own (it is kept), BusyError when the table
// stays in use.
bool recoverJournal(const std::filesystem::path& table, const EngineContext& context);

// The playing back itself, for a caller that holds EXCLUSIVE on the table (or, for a table
// whose .DB does not exist, has made sure that no one holds the journal). Returns true when
// files were restored. `announce` tells the context's recovery notice: a change someone else left
// interrupted is news; a commit undoing its own failed writes reports the failure instead.
bool playBackJournal(const std::filesystem::path& table, const EngineContext& context, bool announce = true);

// Whether another descriptor holds the journal of `table` locked: its writer is alive.
bool journalInUse(const std::filesystem::path& table);

}  // namespace pdx
