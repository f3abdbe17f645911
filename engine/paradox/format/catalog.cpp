#include "engine/paradox/format/catalog.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/format/header.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

// A quick look at the fixed header: enough to tell a data table from an index or another file.
bool looksLikeDataTable(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // unreadable: list it, so that opening it reports why
    uint8_t b[hdr::FixedEnd];
    ssize_t n = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    if (n < 0) return true;
    // What the file holds of the header must be a data table's, which keeps out other programs'
    // files that end in .db, such as Thumbs.db. A file cut short of its header, even to nothing,
    // is a damaged table: listed, so that any use of it says why and DROP TABLE can take it away.
    const uint8_t type = b[hdr::FileTypeByte], version = b[hdr::VersionId];
    if (n > hdr::FileTypeByte && type != uint8_t(FileType::KeyedTable) && type != uint8_t(FileType::UnkeyedTable))
        return false;
    return n <= hdr::VersionId || (version >= 3 && version <= 12);
}

}  // namespace

std::vector<CatalogEntry> listTables(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    std::vector<CatalogEntry> tables;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
        const auto& p = it->path();
        if (!text::equalIgnoreCase(p.extension().string(), ".db") || !it->is_regular_file(ec)) continue;
        if (looksLikeDataTable(p)) tables.push_back({p.stem().string(), p});
    }
    std::sort(tables.begin(), tables.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        if (text::lessIgnoreCase(a.name, b.name)) return true;
        if (text::lessIgnoreCase(b.name, a.name)) return false;
        return a.name < b.name;
    });
    return tables;
}

const CatalogEntry* findTable(const std::vector<CatalogEntry>& catalog, const std::string& name) {
    const CatalogEntry* folded = nullptr;
    for (const auto& e : catalog) {
        if (e.name == name) return &e;
        if (!folded && text::equalIgnoreCase(e.name, name)) folded = &e;
    }
    return folded;
}

}  // namespace pdx
