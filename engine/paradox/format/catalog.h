#pragma once
// The tables of a folder: every file with the extension .DB (any case) that is a Paradox data
// table, named by its file name without the extension, ordered by name without regard to case.
#include <filesystem>
#include <string>
#include <vector>

namespace pdx {

struct CatalogEntry {
    std::string name;  // file name without its extension, as on disk
    std::filesystem::path path;
};

// Throws IoError when the folder cannot be read.
std::vector<CatalogEntry> listTables(const std::filesystem::path& folder);

// The entry whose name equals `name` without regard to ASCII case; an exact match wins.
// Returns nullptr when there is none.
const CatalogEntry* findTable(const std::vector<CatalogEntry>& catalog, const std::string& name);

}  // namespace pdx
