#pragma once
// A new table built apart and moved into its folder only when it is complete, so that a crash
// while it is filled leaves no table (an empty or half-filled one would block the name).
//
// The draft lives in a scratch folder of its own beside the tables (scratch.h). install()
// moves its companions in first and the .DB last, under the creation lock of the name
// (lock.h, rule 10): until the .DB is there the name holds no table, and companions a crash
// left without it are leftovers that the next table of that name clears.
#include <filesystem>
#include <string>

#include "engine/paradox/ddl/scratch.h"

namespace pdx {

class TableDraft {
public:
    // Throws IoError, BusyError.
    TableDraft(const std::filesystem::path& folder, const std::string& name, const EngineContext& context);
    TableDraft(const TableDraft&) = delete;
    TableDraft& operator=(const TableDraft&) = delete;

    // Where the draft's .DB is to be made (createTable, then filled).
    const std::filesystem::path& db() const { return db_; }
    // Moves the table into the folder. Throws TableExistsError when the folder has a table of
    // that name, BusyError while the name is in use, IoError.
    void install();

private:
    std::filesystem::path folder_;
    std::string name_;
    const EngineContext& context_;
    ScratchFolder scratch_;
    std::filesystem::path db_;
};

}  // namespace pdx
