#pragma once
// What interrupted steps leave in a folder of tables, and the clearing of what is ours.
//
// A kill or a power cut leaves, besides whole tables: companions without their .DB (a DROP
// cut short), scratch folders whose makers died and the journal of a table whose creation was
// cut short (lock.h, rules 10 to 13), our empty NAME.LCK that nobody holds (lock_files.h,
// rule 3), an unlocked creation lock file, and a super-journal (super_journal.h) that no
// journal names, left by a playing back cut short at its very end. None of them is a table; some keep a name from
// being used or would join the next table of that name.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {

struct Leftover {
    enum class Kind {
        Companion,         // .PX, .MB, ... without a .DB of its name
        ScratchFolder,     // whose maker died
        NewTableJournal,   // of a table without its .DB
        TableLockFile,     // our NAME.LCK that nobody holds
        CreationLockFile,  // that nobody holds
        SuperJournal,      // of a commit over tables, that no journal names any more
    };
    Kind kind;
    std::filesystem::path path;
    // Ours and holding no data: clearLeftoverFiles removes it. What is not (a .MB or a .VAL
    // without its table) is left for the user to look at.
    bool clearable = false;
};

// The leftovers in `folder` (those of the table `name` only, when given). Writes nothing.
// Throws IoError when the folder cannot be read.
std::vector<Leftover> findLeftovers(const std::filesystem::path& folder, const std::string& name = {});

// One line for a report: "PATH: what it is".
std::string describeLeftover(const Leftover& leftover);

// Removes the clearable leftovers of `found`, each under the creation lock of its name, when
// they are still leftovers then; returns those it removed. Throws BusyError, IoError.
std::vector<Leftover> clearLeftoverFiles(const std::filesystem::path& folder, const std::vector<Leftover>& found,
                                         const EngineContext& context = defaultContext());

}  // namespace pdx
