#include "drop.h"

#include <cctype>
#include <set>

#include "catalog.h"
#include "engine/error.h"
#include "file.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// .DB, .PX, .MB, .VAL, .TV, .FAM and a journal, and the secondary indexes .Xnn, .Ynn, .XGn, .YGn.
bool isTableFile(const std::string& extension) {
    const std::string e = upper(extension);
    static const std::set<std::string> fixed = {".DB", ".PX", ".MB", ".VAL", ".TV", ".FAM", ".DB-JOURNAL"};
    if (fixed.count(e)) return true;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const bool index = e.size() == 4 && (e[1] == 'X' || e[1] == 'Y');
    return index && ((hex(e[2]) && hex(e[3])) || (e[2] == 'G' && alnum(e[3])));
}

}  // namespace

std::vector<fs::path> tableFiles(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (equalIgnoreCase(p.stem().string(), stem) && isTableFile(p.extension().string()) && !it->is_directory(ec))
            found.push_back(p);
    }
    if (ec) throw IoError(folder.string() + ": cannot read the folder: " + ec.message());
    return found;
}

void removeFile(const fs::path& p) {
    beforeWrite("remove");
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) throw IoError(p.string() + ": cannot remove: " + ec.message());
}

// Removing the companions first would leave, after a crash, a table that is listed but has
// lost its index or its blobs.
void dropTable(const fs::path& db) {
    const auto folder = db.parent_path();
    const auto rest = tableFiles(folder, db.stem().string());
    removeFile(db);
    syncFolder(folder);
    for (const auto& p : rest)
        if (p != db) removeFile(p);
    syncFolder(folder);
}

void clearLeftovers(const fs::path& folder, const std::string& stem) {
    const auto files = tableFiles(folder, stem);
    for (const auto& p : files) removeFile(p);
    if (!files.empty()) syncFolder(folder);
}

}  // namespace pdx
