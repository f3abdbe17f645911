// The catalogue of a folder: which files are tables, in what order, and finding companions.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/text/ascii.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* kLong = "leonhad_paradoxdriver/src/test/resources/fields/long.db";
const char* kOrdersPx = "leonhad_paradoxdriver/src/test/resources/db/ORDERS.PX";
const char* kHercules = "leonhad_paradoxdriver/src/test/resources/db/HERCULES.DB";

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& e : pdx::listTables(folder)) result.push_back(e.name);
    return result;
}

void copyAs(const std::string& sample, const fs::path& to) {
    fs::copy_file(pdxtest::samplePath(sample), to);
}

// A real SQLite database when the sqlite3 tool is there, else its 100-byte file header.
void makeSqliteFile(const fs::path& p) {
    if (fs::exists("/usr/bin/sqlite3")) {
        auto r = pdxtest::runProgram("/usr/bin/sqlite3", {p.string(), "create table t(x); insert into t values (1);"});
        if (r.exitStatus == 0 && fs::exists(p)) return;
    }
    std::string header("SQLite format 3\0", 16);
    header += std::string("\x10\x00\x01\x01\x00\x40\x20\x20", 8);
    header.resize(4096, '\0');
    pdxtest::writeFile(p, header);
}

TEST(Catalog, ListsDbFilesInAnyCase) {
    pdxtest::TempDir dir("cat");
    copyAs(kLong, dir / "upper.DB");
    copyAs(kLong, dir / "lower.db");
    copyAs(kLong, dir / "mixed.Db");
    copyAs(kLong, dir / "other.dB");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"lower", "mixed", "other", "upper"}));
}

TEST(Catalog, LeavesOutCompanionsAndFilesThatAreNotTables) {
    pdxtest::TempDir dir("cat");
    copyAs(kLong, dir / "table.DB");
    // companions and other Paradox files beside it
    for (const char* ext : {".PX", ".MB", ".X02", ".Y02", ".XG0", ".YG0", ".VAL", ".TV", ".FAM", ".x01", ".px"})
        copyAs(kLong, dir / (std::string("table") + ext));
    copyAs(kOrdersPx, dir / "index.db");  // a primary index under a table's extension
    makeSqliteFile(dir / "x.db");
    pdxtest::writeFile(dir / "notes.db", "these are notes, not a table; long enough to fill a Paradox header......\n");
    pdxtest::writeFile(dir / "short.db", "not a table");
    fs::create_directory(dir / "folder.db");
    copyAs(kLong, dir / "noextension");
    copyAs(kLong, dir / "table.db.bak");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"table"}));
}

// A table cut short of its header, down to nothing, is a damaged table, not another file: it is
// listed, so that using it says what is wrong and dropping it works.
TEST(Catalog, ListsTablesCutShortOfTheirHeader) {
    pdxtest::TempDir dir("cat");
    pdxtest::writeFile(dir / "empty.db", "");
    const std::string table = pdxtest::readFile(pdxtest::samplePath(kLong));
    for (size_t cut : {size_t(1), size_t(5), size_t(0x39), size_t(0x57)})
        pdxtest::writeFile(dir / ("cut" + std::to_string(cut) + ".db"), table.substr(0, cut));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"cut1", "cut5", "cut57", "cut87", "empty"}));
}

TEST(Catalog, OrdersNamesWithoutRegardToCase) {
    pdxtest::TempDir dir("cat");
    for (const char* n : {"beta", "Alpha", "gamma", "ALPHA2", "Beta2", "_under", "Zulu", "a"})
        copyAs(kLong, dir / (std::string(n) + ".db"));
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"_under", "a", "Alpha", "ALPHA2", "beta", "Beta2", "gamma", "Zulu"}));
}

TEST(Catalog, FindsTablesByNameExactCaseFirst) {
    pdxtest::TempDir dir("cat");
    copyAs(kLong, dir / "Orders.db");
    copyAs(kLong, dir / "orders.DB");
    copyAs(kLong, dir / "Stock.db");
    auto catalog = pdx::listTables(dir.path());
    ASSERT_EQ(catalog.size(), 3u);
    struct Case {
        const char* asked;
        const char* found;  // nullptr: none
    } cases[] = {{"Orders", "Orders"}, {"orders", "orders"}, {"ORDERS", nullptr}, {"stock", "Stock"},
                 {"STOCK", "Stock"},   {"Stoc", nullptr},    {"", nullptr}};
    for (const auto& c : cases) {
        const auto* e = pdx::findTable(catalog, c.asked);
        if (!c.found) {
            // several tables differ only by case: any of them, but never a different name
            if (e) {
                EXPECT_TRUE(pdx::text::equalIgnoreCase(e->name, c.asked)) << c.asked << " -> " << e->name;
            }
            continue;
        }
        ASSERT_NE(e, nullptr) << c.asked;
        EXPECT_EQ(e->name, c.found) << c.asked;
        EXPECT_EQ(e->path.filename().stem().string(), c.found);
    }
}

TEST(Catalog, MissingFolderIsAnIoErrorNamingIt) {
    pdxtest::TempDir dir("cat");
    try {
        pdx::listTables(dir / "nowhere");
        FAIL() << "no error for a missing folder";
    } catch (const pdx::IoError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
    }
}

TEST(Companions, FoundWhateverTheirCase) {
    pdxtest::TempDir dir("comp");
    struct Case {
        const char* table;
        const char* companion;
        const char* askedExt;
    } cases[] = {
        {"t1.DB", "t1.PX", ".PX"}, {"t2.db", "t2.px", ".PX"},
        {"T3.Db", "T3.pX", ".PX"}, {"t4.DB", "T4.MB", ".MB"},  // stem in another case too
        {"t5.db", "t5.Mb", ".MB"}, {"t6.db", "t6.x02", ".X02"},
    };
    for (const auto& c : cases) {
        copyAs(kLong, dir / c.table);
        pdxtest::writeFile(dir / c.companion, "x");
        auto found = pdx::findCompanion(dir / c.table, c.askedExt);
        ASSERT_TRUE(found.has_value()) << c.table << " " << c.askedExt;
        EXPECT_EQ(found->filename().string(), c.companion);
    }
    EXPECT_FALSE(pdx::findCompanion(dir / "t1.DB", ".MB").has_value());
    // t1.PX belongs to t1, not to a table whose name merely starts the same
    copyAs(kLong, dir / "t.db");
    EXPECT_FALSE(pdx::findCompanion(dir / "t.db", ".PX").has_value());
}

TEST(Companions, PrefersTheExactCase) {
    pdxtest::TempDir dir("comp");
    copyAs(kLong, dir / "t.DB");
    pdxtest::writeFile(dir / "t.mb", "lower");
    pdxtest::writeFile(dir / "t.MB", "upper");
    auto found = pdx::findCompanion(dir / "t.DB", ".MB");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->filename().string(), "t.MB");
}

// Memos come out of a blob file whose name differs from the table's in case.
TEST(Companions, MemosReadFromABlobFileInAnotherCase) {
    pdxtest::TempDir dir("comp");
    const fs::path sample = pdxtest::samplePath(kHercules);
    fs::copy_file(sample, dir / "hercules.db");
    auto mb = pdx::findCompanion(sample, ".MB");
    ASSERT_TRUE(mb.has_value());
    fs::copy_file(*mb, dir / "Hercules.mB");
    pdx::Table original(sample), copy(dir / "hercules.db");
    ASSERT_EQ(copy.recordCount(), original.recordCount());
    int memos = 0;
    for (int64_t r = 0; r < copy.recordCount(); ++r) {
        EXPECT_EQ(copy.record(r), original.record(r)) << "record " << r;
        memos += !pdx::isNull(copy.value(r, 1));
    }
    EXPECT_GT(memos, 0);
}

}  // namespace
