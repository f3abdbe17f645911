#pragma once
// Locks that let several processes share one table: readers beside readers, one writer beside
// readers, and a commit alone.
//
// The locks are open-file-description (OFD) fcntl locks on single bytes of the table's .DB,
// far past any data a table can hold:
//
//   PENDING   byte 2^62       a commit or a recovery is waiting for the readers to leave
//   RESERVED  byte 2^62 + 1   a writer has read the table and is gathering a change
//   SHARED    byte 2^62 + 2   read-locked by every reader, write-locked by a commit
//
// An OFD lock belongs to one open descriptor, not to the process, so two objects of one
// process exclude each other as two processes do, closing some other descriptor of the same
// file drops nothing, and the kernel drops every lock of a process that dies.
//
// The rules, kept by every function of this module and by its callers:
//
//   1. Whoever reads a table's files (.DB, .PX, .MB) holds SHARED while doing so. Between two
//      reads the files may change; a reader therefore trusts what it cached only while the
//      header's fixed part (with its change counters), the size and the mtime of the .DB are as
//      they were, and reads them again, under SHARED, before it uses the cache.
//   2. SHARED is taken through PENDING: a reader takes PENDING as a read lock for a moment, so
//      that a waiting commit keeps new readers out and is not starved by them.
//   3. A writer takes RESERVED before it reads the state it will change, and keeps it until it
//      is done: two writers never work from the same state, so no commit undoes another.
//   4. Every change of a table's files in place happens under EXCLUSIVE (PENDING and SHARED
//      write-locked), and the journal of the change is created, written and removed under it.
//      Each commit bumps the header's change counters.
//   5. So a journal that someone holding SHARED sees was left by a writer that has gone: it
//      is played back, and only by a process that holds EXCLUSIVE. A reader that finds one
//      drops SHARED and tries for EXCLUSIVE; whoever gets it first plays the journal back
//      (if it is still there), the others then find the table restored.
//   6. A new table has no .DB to lock until its commit creates one; its journal is locked (a
//      write lock on the whole journal file) for as long as it exists, and a journal that
//      another process holds locked is never played back.
//   7. No lock is waited for longer than the context's lockTimeout (context.h); then the table is in use (BusyError).
//      Waiting never happens while holding SHARED, except for the SHARED-to-EXCLUSIVE step of a
//      commit, whose writer holds RESERVED, so that no two waiters wait for each other; and
//      except for a commit that keeps referential integrity, which under its EXCLUSIVE reads
//      the other tables of its rules (SHARED). Two such commits that wait for each other's
//      table both run out of time and write nothing.
//   8. Programs of the original platform keep lock files of their own (lock_files.h). A writer,
//      once it holds RESERVED and before it reads the state it will change, makes sure none of
//      theirs is in the folder (waiting for them to go, as for a lock) and keeps the table's
//      NAME.LCK until it drops RESERVED; EXCLUSIVE looks again before a commit writes anything.
//      Whoever opens the table removes the NAME.LCK a writer of ours left when it died.
//
// A name that has no table yet has no .DB to lock. Making a table of a name, and the scratch
// folders tables are built in, follow these rules:
//
//   9. The creation lock of a name is a write lock (OFD, whole file) on the name's creation
//      lock file in the folder, ".pdx-create-NAME" (NAME in upper case: names match ignoring
//      case). Whoever wants it opens the file (making it when missing) and locks it, waiting
//      as for a table's lock (rule 7); it holds the lock only if the path still names the file
//      it locked. The holder removes the file before it lets go, so a finished step leaves
//      none; one a kill left is unlocked and is taken over by the next.
//  10. A table is made in its folder only under the creation lock of its name: its files are
//      written there (a new table's journal) or moved in from a scratch folder, the .DB last.
//      Under that lock and before it writes, the creator plays back a new table's journal left
//      by a creator that died, refuses the name when a .DB of it is there (TableExistsError),
//      clears our own NAME.LCK that nobody holds (lock_files.h, rule 3), refuses the name while
//      a lock file of the original platform is there, and only then removes companions
//      without a .DB (leftovers of a dropped table). A creator that loses a race therefore
//      finds the winner's table and touches none of its files.
//  11. A table is built apart in a scratch folder of its own, ".pdx-new-NAME.ID" (for a new
//      table) or ".pdx-rewrite-NAME.ID" (for ALTER), ID unique to it: made by mkdir, which
//      fails for a name that is taken, under the creation lock of the name. Before it lets go
//      of that lock, the maker write-locks the folder's owner file (".owner", OFD, whole file)
//      and holds it for as long as the folder exists. Only the maker removes a folder whose
//      owner file is locked.
//  12. A scratch folder whose owner file nobody holds locked, or which has none, was left by a
//      maker that died. It is removed, all of it, only under the creation lock of its name (so
//      that a folder just made is never taken for one): by the next scratch folder, table or
//      DROP of that name, and by pdx check --repair.
//  13. DROP TABLE removes the .DB first, under EXCLUSIVE, then its companions, then our
//      NAME.LCK: a kill at any step leaves the whole table or companions and a NAME.LCK that
//      rule 10 clears, never a table without its index or blobs. Nobody waits for a creation
//      lock of a folder's name while holding a table's lock (ALTER makes its scratch folder
//      before it takes RESERVED, and the creation lock inside that folder is its own alone);
//      DROP clears the scratch folders of the name after it has let the table's lock go.
//
// The engine starts no thread of its own. What may run on which thread:
//
//  14. A connection, and every table, writer, lock, transaction and result made through it, is
//      used by one thread at a time, the one running the statement; nothing in them guards
//      against a second thread. Two threads that each work through objects of their own on one
//      table exclude each other as two processes do (an OFD lock belongs to its descriptor).
//  15. The notices and the write hook of a context (context.h) are called on the thread doing
//      the work, in the middle of it: the recovery notice with the table still EXCLUSIVE. They
//      return at once and call nothing of the engine; the window's notices only post the
//      message to its event loop. A context's owner changes it only between two operations.
//  16. A connection's stop check is called on the statement's thread from inside SQLite, with
//      the statement's tables locked. It may look at the clock and let the window's events
//      through (the stop prompt does), but until the statement returns neither it nor any
//      handler those events reach uses the connection, its results or its tables: the prompt
//      is modal, so no handler of the window starts meanwhile.
//
// A transaction over several statements and tables (engine/sql/session.h) and its commit
// across tables (super_journal.h) keep rules 1 to 8 for each table, and these besides:
//
//  17. A transaction takes a table's RESERVED (with SHARED) when it first changes the table,
//      and holds both until COMMIT or ROLLBACK, so that no other writer changes what it has
//      read and changed. A table it only reads it reads as rule 1 says, a statement at a time:
//      each statement sees that table's last commit.
//  18. COMMIT raises every table it changed to EXCLUSIVE one after another in order of their
//      names (as the folder compares them, ignoring case) before it writes anything, and holds
//      them all until the last journal of the commit is gone. A commit that cannot have one of
//      them within the timeout lets go of those it had and writes none of them.
//  19. A transaction that wants a table's RESERVED waits as rule 7 says, holding the tables it
//      changed already. Two transactions that each want a table the other holds both run out
//      of time: the statement that waited gets "in use" (BusyError) having changed nothing, and
//      its transaction may go on or roll back; none waits for ever.
//  20. A table's journal that names a super-journal is played back as rule 5 says, by whoever
//      opens that table, under its EXCLUSIVE alone, and only while the super-journal exists.
//      The super-journal is removed only once no journal of the folder names it, so no table
//      of an interrupted commit is read before its own journal has been played back.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/paradox/format/context.h"

namespace pdx {
class TableLockFile;

class TableLock {
public:
    // Opens `db` (the .DB file) for its locks only. Throws IoError, or BusyError when another
    // program keeps the file open for itself (a sharing violation on a network share).
    // `context` gives the timeout and is told of a journal played back.
    TableLock(const std::filesystem::path& db, const EngineContext& context);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // SHARED, after playing back a journal left by a writer that has gone (rule 5).
    // Throws BusyError when a commit keeps the table longer than the timeout.
    void lockShared();
    // RESERVED and SHARED: the table may then be read and a change gathered. Throws BusyError
    // while a lock file of the original platform is in the way (rule 8).
    void lockReserved();
    // From RESERVED to EXCLUSIVE, for a commit.
    void lockExclusive();
    // From EXCLUSIVE back to RESERVED and SHARED.
    void unlockExclusive();
    // Drops every lock.
    void unlock();

    bool shared() const { return shared_; }
    // False when the .DB could be opened for reading only (no write locks then).
    bool writable() const { return writable_; }
    // Whether this lock played a journal back and restored files.
    bool restored() const { return restored_; }
    // The same, forgotten once asked: a reader then opens the files again, as playing back may
    // have removed one that a commit created.
    bool takeRestored() { return std::exchange(restored_, false); }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return db_; }

private:
    bool tryRecovery();
    void claimLockFile(bool wait);

    std::filesystem::path db_;
    const EngineContext& context_;
    int fd_ = -1;
    bool writable_ = false;
    int writeOpenError_ = 0;  // errno of opening the .DB for writing, when that failed
    std::unique_ptr<TableLockFile> lockFile_;
    bool shared_ = false, reserved_ = false, exclusive_ = false;
    bool restored_ = false;
};

// The creation lock of the name `name` in `folder` (rule 9), held for the object's life.
class CreationLock {
public:
    // Throws BusyError when another process holds it longer than the context's lock timeout,
    // IoError when the lock file cannot be made.
    CreationLock(const std::filesystem::path& folder, const std::string& name, const EngineContext& context);
    ~CreationLock();
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// The file whose lock is the creation lock of `name` in `folder`.
std::filesystem::path creationLockFileFor(const std::filesystem::path& folder, const std::string& name);
// The name (in upper case) whose creation lock file `fileName` is; empty when it is none.
std::string creationLockName(const std::string& fileName);

// Write-locks the whole open file `fd` without waiting; false when another descriptor holds a
// lock on it. Throws IoError for other failures, naming `path`.
bool tryLockWhole(int fd, const std::filesystem::path& path);

// Whether another descriptor (of any process) holds a lock on any byte of the open file `fd`.
bool lockedByOther(int fd);

}  // namespace pdx
