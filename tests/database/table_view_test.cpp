// A click on a table: its statement, and the query opened on it with its columns and count.
#include <gtest/gtest.h>

#include <fstream>

#include "database/db_query.h"
#include "database/table_view.h"
#include "folder_fixture.h"

namespace {

using pdx::db::showTable;
using pdx::db::tableStatement;
using Names = std::vector<std::string>;

// A name goes in bare when it starts with a letter, underscore or non-ASCII character and goes on
// with those or digits. Others get brackets with a closing bracket doubled, so a]b becomes [a]]b].
// The row with both a colon and a backtick expects backticks instead, its own one doubled.
TEST(TableStatement, QuotesOnlyWhatIsNoPlainName) {
    struct Case {
        const char* name;
        const char* statement;
    };
    // Order and select are spelled like plain names but are SQL words, so they still have to be
    // quoted.
    const Case cases[] = {
        {"Items", "select * from Items"},
        {"_x9", "select * from _x9"},
        {"顧客", "select * from 顧客"},
        {"My Items", "select * from [My Items]"},
        {"9lives", "select * from [9lives]"},
        {"a-b", "select * from [a-b]"},
        {"x;drop table y", "select * from [x;drop table y]"},
        {"a]b", "select * from [a]]b]"},
        {"a:b`c", "select * from `a:b``c`"},
        {"Order", "select * from [Order]"},
        {"select", "select * from [select]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tableStatement(c.name), c.statement);
    EXPECT_EQ(pdx::db::recordCountText(1234567), "   レコード数 : 1234567");
}

class TableViewTest : public ::testing::Test {
protected:
    // The folder is declared before the query, so its path exists when this runs and it outlives
    // the query on the way out.
    TableViewTest() { query.setConnectionString(folder.connectionString() + ";Provider=Microsoft.Jet.OLEDB.4.0"); }
    void copyAs(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(folder.table(from), folder.table(to));
    }
    dbtest::SampleFolder folder;
    pdx::db::DbQuery query{"ADOQuery1"};
};

TEST_F(TableViewTest, OpensTheTableWithItsColumnsAndCount) {
    const auto shown = showTable(query, "Items");
    EXPECT_EQ(shown.fieldNames, (Names{"Id", "Name", "Price", "Made", "Ok"}));
    EXPECT_EQ(shown.recordCountText, "   レコード数 : 3");
    // The query hands its text back with a line end that tableStatement itself does not add.
    EXPECT_EQ(query.sqlText(), "select * from Items\r\n");
    EXPECT_TRUE(query.canModify());

    // The same query is used again while Items is still open on it, so columns and count must be
    // those of the new table.
    const auto empty = showTable(query, "Empty");
    EXPECT_EQ(empty.fieldNames, (Names{"Id", "Name"}));
    EXPECT_EQ(empty.recordCountText, "   レコード数 : 0");
}

// Names the bare statement could not carry reach the engine as names.
TEST_F(TableViewTest, NamesThatNeedQuotingAreShown) {
    for (const char* name : {"My Items", "a]b", "Order", "9lives", "a:b", "a:b`c"}) {
        SCOPED_TRACE(name);
        copyAs("Keyed", name);
        const auto shown = showTable(query, name);
        EXPECT_EQ(shown.fieldNames, (Names{"Code", "Label"}));
        EXPECT_EQ(shown.recordCountText, "   レコード数 : 2");
        EXPECT_TRUE(query.canModify());
    }
}

TEST_F(TableViewTest, AnUnreadableTableLeavesTheQueryClosed) {
    // A good table is opened first, so that the inactive query below shows the failed open closed
    // it, not that it had never been open.
    showTable(query, "Items");
    {
        // The inner scope closes the stream, so the bytes are on disk before the table is opened.
        std::ofstream bad(folder.table("Bad"), std::ios::binary);
        bad << std::string(3000, '\x7f');
    }
    try {
        showTable(query, "Bad");
        // ADD_FAILURE does not leave the test, so the checks after the try still run.
        ADD_FAILURE() << "a damaged table opened";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Bad"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(query.active());
    EXPECT_ANY_THROW(showTable(query, "Missing"));
    EXPECT_FALSE(query.active());
}

}  // namespace
