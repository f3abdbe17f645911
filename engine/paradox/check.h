#pragma once
// Checking a table's files for damage: the .DB header, block chain and free list, every
// record's values, key order, the .PX primary index, the blob pointers into the .MB, the
// secondary indexes, and the records against the referential integrity of the .VAL.
//
// Nothing is written. Problems are lines "TABLE: what is wrong"; a problem that makes further
// checking pointless (a broken chain, an unreadable header) is reported and ends the check.
#include <filesystem>
#include <string>
#include <vector>

namespace pdx {

// One line per problem, none for a clean table; never throws for a damaged table. `notes`,
// when given, receives remarks that are not problems (parts the check had to leave out).
// `codePage`, when non-zero, reads the text in that code page instead of the stored one.
std::vector<std::string> checkTable(const std::filesystem::path& db, std::vector<std::string>* notes = nullptr,
                                    int codePage = 0);

}  // namespace pdx
