#pragma once
// Removing a table and every file that belongs to it (see companions.h) from its folder.
#include <filesystem>
#include <string>

namespace pdx {

// Removes the table `db` and every file that belongs to it. The .DB goes first: from then on
// the name is no table, and what a crash leaves are companions without a table, which
// clearLeftovers takes away. Throws IoError.
void dropTable(const std::filesystem::path& db);

// Removes the companions an interrupted drop left of a table named `stem`, which would
// otherwise join a new table of the same name (an old .MB, or index files that would make it
// read-only). Throws IoError.
void clearLeftovers(const std::filesystem::path& folder, const std::string& stem);

// Removes one file or empty folder, through the engine's write hook. Throws IoError.
void removeFile(const std::filesystem::path& p);

}  // namespace pdx
