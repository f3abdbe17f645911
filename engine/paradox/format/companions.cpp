#include "engine/paradox/format/companions.h"

#include <cctype>
#include <set>

#include "engine/error.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

bool isTableFile(const std::string& extension) {
    static const std::set<std::string> fixed = {".DB", ".PX", ".MB", ".VAL", ".TV", ".FAM", ".DB-JOURNAL"};
    return fixed.count(text::asciiUpper(extension)) || isSecondaryIndexExtension(extension);
}

}  // namespace

bool isSecondaryIndexExtension(std::string_view extension) {
    const std::string e = text::asciiUpper(extension);
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (e.size() != 4 || e[0] != '.' || (e[1] != 'X' && e[1] != 'Y')) return false;
    return (hex(e[2]) && hex(e[3])) || (e[2] == 'G' && alnum(e[3]));
}

std::vector<fs::path> tableFiles(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (text::equalIgnoreCase(p.stem().string(), stem) && isTableFile(p.extension().string()) &&
            !it->is_directory(ec))
            found.push_back(p);
    }
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    return found;
}

std::vector<fs::path> companionFiles(const fs::path& db) {
    const fs::path folder = db.parent_path().empty() ? fs::path(".") : db.parent_path();
    const std::string stem = db.stem().string();
    std::vector<fs::path> candidates;
    std::set<std::string> otherTables;  // exact stems of the other .DB files of that name
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (!text::equalIgnoreCase(p.stem().string(), stem) || !isTableFile(ext) || it->is_directory(ec)) continue;
        if (text::equalIgnoreCase(ext, ".db") && p.filename() != db.filename()) {
            otherTables.insert(p.stem().string());
            continue;
        }
        candidates.push_back(p);
    }
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    std::vector<fs::path> found;
    for (const auto& p : candidates)
        if (p.stem().string() == stem || !otherTables.count(p.stem().string())) found.push_back(p);
    return found;
}

}  // namespace pdx
