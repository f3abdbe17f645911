#pragma once
// Helpers for the tests that change tables: whole-folder snapshots, reading every record back
// with the engine's reader, and second opinions from pxlib (with and without our .PX).
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/value.h"

namespace pdxtest {

// Every regular file of a folder: name -> bytes.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot snapshotFolder(const std::filesystem::path& folder);
// Makes the folder hold exactly the snapshot's files again.
void restoreFolder(const std::filesystem::path& folder, const FolderSnapshot& snapshot);
// Names of the files that differ between two snapshots (added, removed or changed).
std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after);

// All records of a table in table order, read with pdx::Table (through `context`).
using Records = std::vector<std::vector<pdx::Value>>;
Records readRecords(const std::filesystem::path& db, const pdx::EngineContext& context = pdx::defaultContext());
// The raw bytes of every record, in table order.
std::vector<std::string> readRawRecords(const std::filesystem::path& db);
// A readable rendering of records for failure messages.
std::string describeRecords(const Records& records, size_t limit = 20);

// Records as pxlib returns them through our .PX (PX_read_primary_index + PX_add_primary_index):
// every one, or with `step` > 1 every step-th one and the last (for tables too big to hold).
struct PxIndexedRead {
    int numRecords = 0;                 // PX_get_num_records
    std::vector<int> numbers;           // the record numbers read
    std::vector<std::string> raw;       // record bytes in the order PX_get_record gives them
    std::vector<std::string> messages;  // pxlib's errors and warnings
};
// Throws std::runtime_error (with pxlib's messages) when pxlib refuses the table or its index.
PxIndexedRead readWithPxlibIndex(const std::filesystem::path& db, const std::filesystem::path& px, int step = 1);

// Non-fatal gtest checks that pxlib reads `db` as our reader does: the record count, and each
// non-blob value through PX_get_data_* (NULLs 0.6.8 misreads and values it is known to get wrong
// are passed over). For a keyed table with a .PX, also that pxlib, going through that index, returns
// the same record bytes in the same order (unless not `throughIndex`). `codePage` overrides the
// table's for reading its text, as the reader's option does.
void expectPxlibAgrees(const std::filesystem::path& db, int codePage = 0, bool throughIndex = true);

// Leaves beside `db` the journal of an insert of `record` stopped at its first write into the
// table, as a process killed there leaves it: the next reader rolls it back.
void leaveInterruptedInsert(const std::filesystem::path& db, const std::vector<pdx::Value>& record);

// Problem lines of `pdx check`.
std::vector<std::string> checkProblems(const std::filesystem::path& db);

// Runs `work` in a child process that is killed at its `k`-th write through the context it
// is handed; false if it was not.
bool killedAt(size_t k, const std::function<void(const pdx::EngineContext&)>& work);

// Runs `work`, whose writes go through `context`, with an I/O error at its `k`-th write;
// returns whether `work` reported a failure (threw pdx::Error). The hook is gone afterwards.
bool failedAt(size_t k, pdx::EngineContext& context, const std::function<void()>& work);

}  // namespace pdxtest
