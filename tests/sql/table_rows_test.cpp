// Queries that pick records of one table as they are give rows that can be edited; others
// refuse edits.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "engine/sql/table_rows.h"
#include "sql_fixture.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using pdx::Value;
using pdx::sql::Connection;

// A non-empty string from withRecordPositions is how a statement is reported as plain, so the test
// compares only emptiness and not the rewritten text. A second table inside a WHERE subquery still
// counts as plain, because the rows shown come from one table; a second table in FROM, a subquery
// there, DISTINCT, GROUP BY or UNION does not.
TEST(TableRowsShape, PlainQueriesOverOneTableAreRecognised) {
    struct Case {
        const char* sql;
        bool plain;
    } cases[] = {
        {"SELECT name, city FROM 顧客 WHERE city = '東京' ORDER BY name", true},
        {"select * from orders", true},
        {"SELECT o.amount FROM orders o WHERE o.amount > 10 LIMIT 3", true},
        {"SELECT name FROM \"顧客\" AS k;", true},
        {"SELECT id FROM 顧客 WHERE id IN (SELECT cust FROM orders)", true},
        {"SELECT DISTINCT city FROM 顧客", false},
        {"SELECT city, count(*) FROM 顧客 GROUP BY city", false},
        {"SELECT id FROM 顧客 UNION SELECT cust FROM orders", false},
        {"SELECT * FROM orders o JOIN 顧客 k ON k.id = o.cust", false},
        {"SELECT * FROM orders, 顧客", false},
        {"SELECT * FROM (SELECT * FROM orders)", false},
        {"SELECT 1", false},
        {"UPDATE orders SET amount = 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(!pdx::sql::withRecordPositions(c.sql).empty(), c.plain);
    }
}

// Each test gets its own folder with freshly written tables, so edits made in one test can't shift
// the record positions another relies on.
class TableRows : public ::testing::Test {
protected:
    void SetUp() override { sqltest::writeParadoxFixture(dir.path()); }
    // Opens the table anew on each call, so it shows what reached the file and not what a result
    // holds. The index is the zero-based place in key order, not the id: id 1 is record 2 and id 2
    // is record 3, since smaller keys come first.
    std::vector<Value> record(int64_t i) const { return pdx::Table(dir / "顧客.DB").record(i); }
    pdxtest::TempDir dir{"tablerows"};
};

// The record position the rows are tied to is no column the statement's numbers count.
TEST_F(TableRows, ColumnNumbersNameTheColumnsWritten) {
    Connection c(dir.path());
    const struct {
        const char* sql;
        // Counts from 0 while ORDER BY counts from 1, so ORDER BY 2 over * goes with 1 here.
        int name;  // the column that shows the names
    } cases[] = {{"SELECT name, city FROM 顧客 ORDER BY 1", 0}, {"SELECT * FROM 顧客 ORDER BY 2", 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        auto rows = c.run(k.sql).rows;
        ASSERT_TRUE(rows->canModify());
        std::vector<std::string> names;
        // std::get throws on a NULL, so every name in the table has to be text.
        for (int64_t r = 0; r < rows->rowCount(); ++r) names.push_back(std::get<std::string>(rows->value(r, k.name)));
        // An empty or one-row list is sorted whatever the query did, so the order check needs
        // several names.
        ASSERT_GT(names.size(), 3u);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << ::testing::PrintToString(names);
    }
}

TEST_F(TableRows, EditsWriteTheShownFieldsAndKeepTheOthers) {
    Connection c(dir.path());
    auto rows = c.run("SELECT name, city FROM 顧客 WHERE city = '東京' ORDER BY name").rows;
    ASSERT_TRUE(rows->canModify());
    ASSERT_EQ(sqltest::rowsText(*rows), "山田太郎,東京;鈴木　一,東京");

    // Values go in the order of the select list, and the result is the row's index after the edit.
    // The new name still sorts after 山田太郎, so the row stays at 1; the next edit moves it to 0.
    EXPECT_EQ(rows->updateRow(1, {std::string("鈴木一郎"), std::string("東京")}), 1);
    EXPECT_EQ(sqltest::rowsText(*rows), "山田太郎,東京;鈴木一郎,東京");
    // The id and the 75000.0 aren't in the query and must come through the edit unchanged.
    EXPECT_EQ(record(5), (std::vector<Value>{int64_t(5), std::string("鈴木一郎"), std::string("東京"), 75000.0}));
    EXPECT_EQ(rows->updateRow(1, {std::string("あ鈴木"), std::string("東京")}), 0);  // sorts first now
    EXPECT_EQ(sqltest::rowsText(*rows), "あ鈴木,東京;山田太郎,東京");

    // A row edited out of the query's reach leaves it.
    rows->updateRow(1, {std::string("山田太郎"), std::string("大阪")});
    EXPECT_EQ(sqltest::rowsText(*rows), "あ鈴木,東京");
    // The record has only left the result; it's still in the table with its new city.
    EXPECT_EQ(record(2), (std::vector<Value>{int64_t(1), std::string("山田太郎"), std::string("大阪"), 50000.0}));

    rows->deleteRow(0);
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_EQ(pdx::Table(dir / "顧客.DB").recordCount(), 7);
}

TEST_F(TableRows, ANewRowFillsTheShownFieldsOnly) {
    Connection c(dir.path());
    auto rows = c.run("SELECT city, id FROM 顧客 WHERE id > 5").rows;
    ASSERT_EQ(sqltest::rowsText(*rows), "名古屋,6;Tokyo,7");
    // The city comes first because the query names it first, although id is the table's first
    // field.
    EXPECT_EQ(rows->insertRow({std::string("京都"), int64_t(9)}), 2);
    EXPECT_EQ(sqltest::rowsText(*rows), "名古屋,6;Tokyo,7;京都,9");
    // Fields the query doesn't show are stored as NULL. Key 9 is the highest, so the record lands
    // last, at 8.
    EXPECT_EQ(record(8), (std::vector<Value>{int64_t(9), std::monostate{}, std::string("京都"), std::monostate{}}));
    EXPECT_THROW(rows->insertRow({std::string("京都"), int64_t(9)}), pdx::sql::SqlError);  // key violation
}

TEST_F(TableRows, ARecordChangedSinceTheQueryIsNotOverwritten) {
    Connection c(dir.path());
    auto rows = c.run("SELECT name FROM 顧客 WHERE id = 2").rows;
    {
        // The block ends this writer before the edit below is tried. Record 3 is the row with id 2
        // that the query has already read.
        pdx::TableWriter w(dir / "顧客.DB");
        auto r = w.record(3);
        r[1] = std::string("佐藤花");
        w.update(3, r);
        w.commit();
    }
    try {
        rows->updateRow(0, {std::string("上書き")});
        FAIL() << "the edit overwrote a newer change";
    } catch (const pdx::sql::SqlError& e) {
        // Checks the wording so that an SqlError raised for another reason doesn't pass.
        EXPECT_NE(std::string(e.what()).find("変更されています"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::get<std::string>(record(3)[1]), "佐藤花");
}

// A BCD shows as a real; writing the row back must not round the stored value to it.
TEST(TableRowsExact, FieldsShownUnchangedKeepTheirStoredBytes) {
    pdxtest::TempDir dir("tablerows-exact");
    const auto db = dir / "exact.DB";
    pdx::createTable(db, {{"note", pdx::FieldType::Alpha, 10}, {"amount", pdx::FieldType::Bcd, 32}}, {});
    // 32 decimals, far more than a double can hold, so a value that went through the shown real
    // would come back different.
    const std::string precise = "0.12345678901234567890123456789012";
    {
        pdx::TableWriter w(db);
        w.insert({std::string("a"), pdx::Decimal{precise}});
        w.commit();
    }
    Connection c(dir.path());
    for (const char* sql : {"SELECT note, amount FROM exact WHERE note = 'a'", "select * from exact"}) {
        SCOPED_TRACE(sql);
        auto rows = c.run(sql).rows;
        ASSERT_TRUE(rows->canModify());
        // The first pass writes "a" back, the second changes the note to "b", so the amount is
        // tested both with nothing changed and beside a real change. The order matters: after "b"
        // the query with note = 'a' would find no row.
        rows->updateRow(0, {std::string(sql[0] == 'S' ? "a" : "b"), rows->value(0, 1)});
        EXPECT_EQ(pdx::Table(db).record(0)[1], Value(pdx::Decimal{precise}));
    }
}

TEST_F(TableRows, ComputedAndJoinedResultsRefuseEdits) {
    Connection c(dir.path());
    for (const char* sql : {"SELECT name, id + 1 FROM 顧客", "SELECT count(*) FROM 顧客",
                            "SELECT k.name, o.amount FROM orders o JOIN 顧客 k ON k.id = o.cust"}) {
        SCOPED_TRACE(sql);
        auto rows = c.run(sql).rows;
        EXPECT_FALSE(rows->canModify());
        // The edit call itself must refuse too, not just canModify.
        EXPECT_THROW(rows->deleteRow(0), pdx::sql::SqlError);
    }
}

TEST(TableRowsReadOnly, ATableThisVersionCannotKeepRightRefusesEdits) {
    pdxtest::TempDir dir("tablerows-ro");
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/AREACODES.DB"), dir.path());
    // Gives the table a sort order name the engine doesn't know: its rows can still be read, but
    // edits are refused.
    pdxtest::renameSortOrder(dir.path(), "DBWINUS0", "DBWINXX0");
    Connection c(dir.path());
    auto rows = c.run("SELECT * FROM AREACODES WHERE rowid < 3").rows;
    // rowid starts at 0 here, so rowid < 3 gives records 0, 1 and 2.
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_FALSE(rows->canModify());
    EXPECT_NE(rows->readOnlyReason().find("読み取り専用"), std::string::npos);
}

}  // namespace
