#pragma once
// A commit over several tables of one folder, all or nothing, as SQLite commits to several
// database files at once.
//
// Each table's journal is written and synced first, each naming the commit's super-journal, a
// file ".pdx-super-ID" in the folder (ID unique to the commit) that lists the tables by name.
// Then the super-journal is written and synced, then the tables in place; removing the
// super-journal is the commit point, after which the tables' journals are removed. The
// tables are raised to EXCLUSIVE in order of their names before anything is written and stay
// so until the end (lock.h, rules 17 to 20).
//
// Playing back (journal_playback.cpp): a journal that names a super-journal is played back
// only while that super-journal exists; a journal whose super-journal is gone belongs to a
// change that committed, and is removed. Each table is played back by whoever opens it, under
// its own EXCLUSIVE lock; the super-journal is removed once no other journal of the folder
// names it, by the last table played back, after its files are put back and before its own
// journal goes, so that every table of an interrupted commit is put back first. A super-journal
// names only tables of its own folder, by name, the table being played back among them; any
// other is refused and kept, as a journal would be.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {
class File;
class Transaction;

// Commits `transactions`, each over one table of the same folder (one with nothing pending is
// skipped; a single one commits alone). Throws as Transaction::commit does; after a failure
// every table is as before.
void commitTogether(const std::vector<Transaction*>& transactions, const EngineContext& context);

// Whether `fileName` has the form of a super-journal's name.
bool isSuperJournalName(const std::string& fileName);

// The super-journal a journal file names: empty for the journal of a commit alone, or when the
// journal is too short to say (its commit was interrupted before any in-place write).
std::string superJournalNamedBy(const File& journal);

// The table names a super-journal lists; nullopt when it is incomplete (the crash came while
// it was written, before any table was written in place). Throws FormatError for a complete
// one that names anything but tables of its folder by name, or does not name `table`.
std::optional<std::vector<std::string>> readSuperJournal(const std::filesystem::path& super,
                                                         const std::filesystem::path& table);

// Whether a journal of `folder` (other than `except`) names the super-journal `name`: its
// commit is still to be played back.
bool superJournalNamed(const std::filesystem::path& folder, const std::string& name,
                       const std::filesystem::path& except = {});

// Removes the super-journal `name` of `folder` once no journal there names it.
void settleSuperJournal(const std::filesystem::path& folder, const std::string& name, const EngineContext& context);

// The journal of `table`, if it names a super-journal that is gone, belongs to a change that
// committed: removes it and returns true. False when there is no such journal.
bool dropCommittedJournal(const std::filesystem::path& table, const EngineContext& context);

}  // namespace pdx
