#pragma once
// Removing a table from its folder, and finding the files that belong to a table: the .DB,
// its indexes, blobs, validity checks, view settings, family and the journal of an interrupted
// change.
#include <filesystem>
#include <string>
#include <vector>

namespace pdx {

// Every file of `folder` named `stem` (any case) that belongs to a table of that name.
// Throws IoError when the folder cannot be read.
std::vector<std::filesystem::path> tableFiles(const std::filesystem::path& folder, const std::string& stem);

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
