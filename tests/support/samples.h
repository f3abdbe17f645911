#pragma once
// The real Paradox tables under PDX_SAMPLES_DIR and what CATALOG.md says about each.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pdxtest {

std::filesystem::path samplesDir();
// A sample by its path relative to the samples folder ("leonhad_paradoxdriver/.../bcd.db").
std::filesystem::path samplePath(const std::string& relative);
// Every file with the extension .DB in any case under the samples folder, as paths relative
// to it, sorted.
std::vector<std::string> allSampleTables();

// Files beside `table` that share its stem (any case), the table itself included.
std::vector<std::filesystem::path> tableFiles(const std::filesystem::path& table);
// Copies `table` and its companions (.PX, .MB, .Xnn, .VAL, ...) into `folder`, keeping the
// names. Returns the path of the copied table.
std::filesystem::path copyTable(const std::filesystem::path& table, const std::filesystem::path& folder);
// Renames the sort order `from` to `to` (as long) in every file of `folder`: the same tables
// under a sort order no sample has, which this version does not know.
void renameSortOrder(const std::filesystem::path& folder, const std::string& from, const std::string& to);

// One row of CATALOG.md.
struct CatalogRow {
    std::string table;  // relative path
    int versionId = 0;
    int fileType = 0;
    int blockSize = 0;
    long records = 0;
    std::optional<int> codePage;  // none for "-"
    bool encrypted = false;
    int keyFields = 0;
    std::string fieldTypes;
    std::string companions;  // "MB,PX,..."
};
// Parsed once; throws std::runtime_error when the file is missing or malformed.
const std::vector<CatalogRow>& sampleCatalog();
const CatalogRow* catalogRow(const std::string& relative);

// A name usable as a gtest parameter name: letters, digits and '_' only.
std::string testNameOf(const std::string& relative);

}  // namespace pdxtest
