// What a statement reads besides records: the folder's listing and the tables' headers. A
// one-row change lists the folder once for all the questions it asks about the table's files,
// and a query takes its columns' descriptions from the tables SQL holds open.
#include <gtest/gtest.h>

#include <string>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/folder_listing.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::sql::Connection;

// A keyed table (k Long, s Alpha 5, memo Memo) of `n` records, with its .PX and .MB.
void makeTable(const fs::path& db, int n) {
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"s", FieldType::Alpha, 5}, {"memo", FieldType::Memo, 20}},
                     options);
    pdx::TableWriter w(db);
    for (int k = 1; k <= n; ++k)
        w.insert({int64_t(k), std::string("r") + std::to_string(k), std::string(k % 2 ? "短いメモ" : "")});
    w.commit();
}

class FolderReads : public ::testing::Test {
protected:
    void SetUp() override {
        makeTable(dir_ / "A.DB", 50);
        makeTable(dir_ / "B.DB", 20);
    }
    pdxtest::TempDir dir_{"folderreads"};
};

TEST_F(FolderReads, AOneRowChangeListsTheFolderOnce) {
    Connection c(dir_.path());
    for (const char* sql : {"UPDATE A SET s = 'x' WHERE k = 7", "INSERT INTO A (k, s) VALUES (99, 'new')",
                            "DELETE FROM A WHERE k = 3", "UPDATE A SET memo = 'もう少し長いメモの文' WHERE k = 8"}) {
        SCOPED_TRACE(sql);
        const uint64_t before = pdx::FolderListing::readings();
        EXPECT_EQ(c.run(sql).changes, 1);
        EXPECT_LE(pdx::FolderListing::readings() - before, 1u);
    }
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT k, s FROM A WHERE k IN (3, 7, 99) ORDER BY k").rows), "7,x;99,new");
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT memo FROM A WHERE k = 8").rows), "もう少し長いメモの文");
}

TEST_F(FolderReads, AQueryDescribesItsColumnsWithoutReadingTheTables) {
    Connection c(dir_.path());
    const char* join = "SELECT A.k, B.s, A.s || B.s FROM A JOIN B ON A.k = B.k WHERE A.k < 3 ORDER BY A.k";
    c.run(join);  // the tables' files read once, as any first statement reads them
    const uint64_t before = pdx::tableHeaderReadings();
    auto rows = c.run(join).rows;
    EXPECT_EQ(pdx::tableHeaderReadings() - before, 0u);
    EXPECT_EQ(sqltest::rowsText(*rows), "1,r1,r1r1;2,r2,r2r2");
    // The columns still say what the fields are: an Alpha field's size, an expression's none.
    const auto& columns = rows->columns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].declaredType, "INTEGER");
    EXPECT_EQ(columns[1].declaredType, "TEXT");
    EXPECT_EQ(columns[1].size, 5);
    EXPECT_TRUE(columns[2].readOnly);
    EXPECT_EQ(columns[2].size, 0);
}

}  // namespace
