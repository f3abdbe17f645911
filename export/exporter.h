#pragma once
// Export of a folder of Paradox tables into a target database, whole or brought in step.
//
// Every table (or every named one) is copied in its own transaction of the target: a table
// that fails part-way leaves nothing of itself behind, and the others go on. With `update`, a
// keyed table that the target already holds with the same columns is compared row by row by
// its primary key: rows that are new are inserted, changed rows replaced and rows gone
// deleted. Unkeyed tables, and tables whose fields changed, are copied again whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "plan.h"
#include "target.h"

namespace pdxexport {

struct Options {
    std::vector<std::string> tables;  // empty: every table of the folder
    bool update = false;
    int codePage = 0;  // non-zero: read text in this code page
    // The tables are read through this context; none: the default one.
    std::shared_ptr<const pdx::EngineContext> context;
    // Told at the start of each table, every few thousand rows and at its end.
    std::function<void(const std::string& table, int64_t rows, int64_t total)> progress;
};

struct TableResult {
    std::string name;
    int64_t rows = 0;     // rows the source has
    bool inStep = false;  // brought in step rather than copied whole
    int64_t inserted = 0, changed = 0, removed = 0;
    std::string error;  // why the table did not go over; empty when it did
};

struct Summary {
    std::vector<TableResult> tables;
    Report report;
    // A table failed or a value did not go over whole.
    bool lost() const;
};

// Throws pdx::Error when the folder cannot be read or a named table is not in it, before
// anything is written.
Summary exportFolder(const std::filesystem::path& folder, Target& target, const Options& options);

}  // namespace pdxexport
