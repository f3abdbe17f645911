/*
 * Finds the files in a folder that belong to one table, matching stem and extension without regard
 * to case. tableFiles returns every match for a stem, while companionFiles starts from one .DB
 * path and leaves out files that belong to another table whose name differs only in case.
 */
#include "engine/paradox/format/companions.h"

#include <cctype>
#include <set>

#include "engine/paradox/format/folder_listing.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

bool isTableFile(const std::string& extension) {
    static const std::set<std::string> fixed = {".DB", ".PX", ".MB", ".VAL", ".TV", ".FAM", ".DB-JOURNAL"};
    return fixed.count(text::asciiUpper(extension)) || isSecondaryIndexExtension(extension);
}

}  // namespace

// Takes .X or .Y followed by two hex digits, or by G and one letter or digit: .X0A and .YG3 pass,
// .XH1 does not.
bool isSecondaryIndexExtension(std::string_view extension) {
    const std::string e = text::asciiUpper(extension);
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (e.size() != 4 || e[0] != '.' || (e[1] != 'X' && e[1] != 'Y')) return false;
    return (hex(e[2]) && hex(e[3])) || (e[2] == 'G' && alnum(e[3]));
}

std::vector<fs::path> tableFiles(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    for (const FolderEntry& e : FolderListing::read(folder)) {
        if (text::equalIgnoreCase(e.path.stem().string(), stem) && isTableFile(e.path.extension().string()) &&
            !e.directory)
            found.push_back(e.path);
    }
    return found;
}

std::vector<fs::path> companionFiles(const fs::path& db) {
    const std::string stem = db.stem().string();
    std::vector<fs::path> candidates;
    std::set<std::string> otherTables;  // exact stems of the other .DB files of that name
    for (const FolderEntry& e : FolderListing::read(tableFolder(db))) {
        const fs::path& p = e.path;
        const std::string ext = p.extension().string();
        if (!text::equalIgnoreCase(p.stem().string(), stem) || !isTableFile(ext) || e.directory) continue;
        // The exact name is compared here, so the table's own .DB stays a candidate and is part of
        // the result.
        if (text::equalIgnoreCase(ext, ".db") && p.filename() != db.filename()) {
            otherTables.insert(p.stem().string());
            continue;
        }
        candidates.push_back(p);
    }
    // A second pass is needed because another .DB may be listed after its companions. With
    // Orders.db and ORDERS.db present, ORDERS.PX is left out for Orders.db, but orders.PX matches
    // neither exactly and is kept for both.
    std::vector<fs::path> found;
    for (const auto& p : candidates)
        if (p.stem().string() == stem || !otherTables.count(p.stem().string())) found.push_back(p);
    return found;
}

}  // namespace pdx
