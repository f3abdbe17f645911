#pragma once
// Hidden folders beside the tables in which a table is built apart (lock.h, rules 11 and 12):
// ".pdx-new-NAME.ID" for a new table, ".pdx-rewrite-NAME.ID" for a new form of a table.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {

class ScratchFolder {
public:
    enum class Kind { NewTable, Rewrite };
    // Makes a folder of its own for building the table `name` in `folder`, after clearing the
    // ones of that name whose makers died. Throws IoError, BusyError.
    ScratchFolder(const std::filesystem::path& folder, Kind kind, const std::string& name,
                  const EngineContext& context);
    // Removes the folder and whatever is still in it.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    const EngineContext& context_;
    int owner_ = -1;  // the owner file, write-locked
};

// The scratch folders in `folder` whose makers died (every name when `name` is empty). Looked
// at without the creation lock, so one being made this instant may be among them: for a report.
std::vector<std::filesystem::path> deadScratchFolders(const std::filesystem::path& folder,
                                                      const std::string& name = {});

// Removes the scratch folders of `name` whose makers died; one that cannot be removed
// (another user's, say) is left. The caller holds the name's creation lock. Throws IoError
// when the folder cannot be read.
void clearDeadScratchFolders(const std::filesystem::path& folder, const std::string& name,
                             const EngineContext& context);
// The same for the one scratch folder `dir`; true when it was dead and is gone.
bool clearDeadScratchFolder(const std::filesystem::path& dir, const EngineContext& context);

// The table name a scratch folder's name is for; empty when `fileName` names none.
std::string scratchFolderTable(const std::string& fileName);

}  // namespace pdx
