#pragma once
// Paradox's own lock files: kept out of the way of the programs of the original platform
// (Paradox, the Paradox Engine, the BDE and what runs on them) that share a folder with us.
//
// Those programs do not rely on the operating system's locks to share tables. What their
// published descriptions say, and what we take as certain:
//   - One network control file, PDOXUSRS.NET (PARADOX.NET before Paradox 4), counts the users
//     of all the tables and arbitrates their locks. It lies in the folder set as NET DIR, which
//     is often the data folder on the share.
//   - Lock files in the folder of the tables: PDOXUSRS.LCK for the folder, PARADOX.LCK (which
//     keeps out the programs of the older protocol, or holds a whole folder), and NAME.LCK
//     beside a table. A program scans the entries of a lock file for one that conflicts with
//     the lock it wants, adds its own, and removes the file when the last lock goes. A lock
//     file names the network control file that governs it.
//   - A program that stops abnormally leaves its lock files behind; they are deleted by hand,
//     and only when no program uses the folder: deleting a live one can lose data.
// What is not published: the layout of the entries (which table and lock type an entry
// means, a user's slot in the network control file), and whether the programs keep operating
// system locks on these files while they live (the older ones close a lock file between
// updates). So this module reads no entry, writes none, and cannot tell a lock file left by a
// crashed program from one whose program is running.
//
// What we do, then, conservatively:
//   1. A writer (one that takes RESERVED, see lock.h) refuses the table with BusyError while
//      any of those files is in the folder: the network control file, the folder's lock files,
//      or a lock file of that table, names compared ignoring case as on the platform's file
//      systems. Which table or lock an entry means cannot be read, so any of them may hold a
//      write lock on this table. The files are never touched. Readers go on reading. A new
//      table is not made beside them either (its name's NAME.LCK, or the folder's files).
//   2. While we write, the table's NAME.LCK is ours: made only when there is none, empty,
//      write-locked (OFD, whole file) for as long as we hold it, and removed afterwards only if
//      it is still the file we made and still empty, so an entry another program put into it is
//      kept. What a program of the original platform makes of an empty lock file is not known.
//      A commit looks once more, when it has EXCLUSIVE and before its journal: a program that
//      came meanwhile makes it fail with nothing written.
//      A table named PARADOX or PDOXUSRS gets none: its name is a folder's lock file.
//   3. An empty NAME.LCK that no one holds locked, and that stays so for a moment, was left by
//      a writer of ours that died: a lock file of the original platform always names its
//      network control file, so it is not empty once its maker has written its first entry.
//      Writers and readers remove it, and so does the creator of a table of that name when the
//      table is gone (lock.h, rule 10), and pdx check --repair.
#include <filesystem>
#include <optional>
#include <string>

namespace pdx {

// A lock or control file of the original platform that keeps a table from being written.
struct ForeignLockFile {
    std::filesystem::path path;
    bool held = false;  // another descriptor holds an operating system lock on it
};

// The file this engine keeps beside `db` while it writes: the table's name, with .LCK in the
// case of the table's extension.
std::filesystem::path tableLockFileFor(const std::filesystem::path& db);

// The first file in the folder of `db` that keeps it from being written (rule 1), if any.
// Our own NAME.LCK, while `db` is being written by us, is not one.
std::optional<ForeignLockFile> foreignLockFile(const std::filesystem::path& db);

// The same, after removing our own NAME.LCK of `db` (in any case) when it is a leftover
// (rule 3): what keeps a writer or a new table of that name out.
std::optional<ForeignLockFile> lockFileInTheWay(const std::filesystem::path& db);

// Whether another descriptor holds an operating system lock on the file `p` (or, on a network
// share, keeps it open for itself).
bool heldByOther(const std::filesystem::path& p);

// Whether `p` is a NAME.LCK (not one of a folder's lock files) that is empty and that no one
// holds: the leftover of a writer of ours (rule 3), unless it changes within a moment.
bool isLeftoverLockFile(const std::filesystem::path& p);
// Removes `p` when it is such a leftover and stays one for a moment; true if it did.
bool removeIfLeftoverLockFile(const std::filesystem::path& p);

// The words for a table that such a file keeps from being written (Japanese, with the names).
std::string foreignLockMessage(const std::filesystem::path& db, const ForeignLockFile& file);

// Removes the empty NAME.LCK of `db` a writer of ours left when it died (rule 3); true if it
// did. Does nothing when the folder cannot be written.
bool clearLeftoverLockFile(const std::filesystem::path& db);

// Our NAME.LCK while we write (rule 2).
class TableLockFile {
public:
    explicit TableLockFile(std::filesystem::path db);
    ~TableLockFile();
    TableLockFile(const TableLockFile&) = delete;
    TableLockFile& operator=(const TableLockFile&) = delete;

    // Makes and locks NAME.LCK when no file is in the way; otherwise returns the file that is.
    // Makes none in a folder this user cannot write (the writer refuses such a table itself).
    // Throws IoError when the file cannot be made for another reason.
    std::optional<ForeignLockFile> tryClaim();
    // A file that has come in the way since the claim (our own NAME.LCK passed over).
    std::optional<ForeignLockFile> recheck() const;
    // Removes NAME.LCK if it is still ours and empty; keeps it otherwise.
    void release();
    bool claimed() const { return fd_ >= 0; }

private:
    std::filesystem::path db_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace pdx
