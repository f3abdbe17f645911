#include "support/samples.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pdxtest {
namespace {

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> splitCells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '|')) cells.push_back(trim(cell));
    // "| a | b |" gives an empty first cell
    if (!cells.empty() && cells.front().empty()) cells.erase(cells.begin());
    return cells;
}

std::vector<CatalogRow> parseCatalog() {
    auto file = samplesDir() / "CATALOG.md";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::vector<CatalogRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| ", 0) != 0) continue;
        auto c = splitCells(line);
        if (c.size() < 10 || c[0] == "table" || c[0].rfind("---", 0) == 0) continue;
        CatalogRow r;
        r.table = c[0];
        r.versionId = std::stoi(c[1], nullptr, 16);  // "0x0B (5.x)"
        r.fileType = std::stoi(c[2]);
        r.blockSize = std::stoi(c[3]);
        r.records = std::stol(c[4]);
        if (c[5] != "-") r.codePage = std::stoi(c[5]);
        r.encrypted = c[7] == "yes";
        r.keyFields = std::stoi(c[8]);
        r.fieldTypes = c[9];
        r.companions = c.size() > 10 ? c[10] : "";
        rows.push_back(r);
    }
    if (rows.empty()) throw std::runtime_error(file.string() + ": no table rows");
    return rows;
}

}  // namespace

std::filesystem::path samplesDir() {
    return PDX_SAMPLES_DIR;
}

std::filesystem::path samplePath(const std::string& relative) {
    return samplesDir() / relative;
}

std::vector<std::string> allSampleTables() {
    std::vector<std::string> tables;
    for (const auto& e : std::filesystem::recursive_directory_iterator(samplesDir())) {
        if (e.is_regular_file() && lowered(e.path().extension().string()) == ".db")
            tables.push_back(std::filesystem::relative(e.path(), samplesDir()).generic_string());
    }
    std::sort(tables.begin(), tables.end());
    return tables;
}

std::vector<std::filesystem::path> tableFiles(const std::filesystem::path& table) {
    std::vector<std::filesystem::path> files;
    const std::string stem = lowered(table.stem().string());
    for (const auto& e : std::filesystem::directory_iterator(table.parent_path())) {
        if (e.is_regular_file() && lowered(e.path().stem().string()) == stem) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path copyTable(const std::filesystem::path& table, const std::filesystem::path& folder) {
    if (!std::filesystem::is_regular_file(table)) throw std::runtime_error("no table " + table.string());
    for (const auto& f : tableFiles(table)) {
        auto to = folder / f.filename();
        std::filesystem::copy_file(f, to, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    return folder / table.filename();
}

void renameSortOrder(const std::filesystem::path& folder, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::runtime_error("sort order names of different lengths");
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::string bytes;
        {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
            bytes.replace(at, from.size(), to);
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
}

const std::vector<CatalogRow>& sampleCatalog() {
    static const std::vector<CatalogRow> rows = parseCatalog();
    return rows;
}

const CatalogRow* catalogRow(const std::string& relative) {
    for (const auto& r : sampleCatalog())
        if (r.table == relative) return &r;
    return nullptr;
}

std::string testNameOf(const std::string& relative) {
    std::string name;
    for (char c : relative) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += ok ? c : '_';
    }
    return name;
}

}  // namespace pdxtest
