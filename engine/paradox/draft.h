#pragma once
// A new table built apart and moved into its folder only when it is complete, so that a crash
// while it is filled leaves no table (an empty or half-filled one would block the name).
//
// The draft lives in a hidden folder beside the tables, ".pdx-new-NAME". install() moves its
// companions in first and the .DB last: until the .DB is there the name holds no table, and
// companions a crash left without it are leftovers that the next table of that name clears.
#include <filesystem>
#include <string>

namespace pdx {

class TableDraft {
public:
    // Clears a draft of the same name left by a crash. Throws IoError.
    TableDraft(const std::filesystem::path& folder, const std::string& name);
    // Removes the draft folder and whatever is still in it.
    ~TableDraft();
    TableDraft(const TableDraft&) = delete;
    TableDraft& operator=(const TableDraft&) = delete;

    // Where the draft's .DB is to be made (createTable, then filled).
    const std::filesystem::path& db() const { return db_; }
    // Moves the table into the folder. Throws IoError when a file of that name is there.
    void install();

private:
    void removeAll();

    std::filesystem::path folder_, scratch_, db_;
    std::string name_;
};

}  // namespace pdx
