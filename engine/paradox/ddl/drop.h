#pragma once
// Removing a table and every file that belongs to it (see companions.h) from its folder.
#include <filesystem>
#include <string>

#include "engine/paradox/format/context.h"

namespace pdx {

// Removes the table `db` and every file that belongs to it, then the scratch folders of its
// name whose makers died (lock.h, rule 13). The .DB goes first: from then on the name is no
// table, and what a crash leaves are companions without a table and our NAME.LCK, which the
// next table of that name takes away. Throws IoError.
void dropTable(const std::filesystem::path& db, const EngineContext& context = defaultContext());

// Removes the companions an interrupted drop left of a table named `stem`, which would
// otherwise join a new table of the same name (an old .MB, or index files that would make it
// read-only); never a .DB. For a creator under the name's creation lock. Throws IoError.
void clearLeftovers(const std::filesystem::path& folder, const std::string& stem, const EngineContext& context);

// Removes one file or empty folder, through the engine's write hook. Throws IoError.
void removeFile(const std::filesystem::path& p, const EngineContext& context);

}  // namespace pdx
