// Values bound to a statement's '?' placeholders: compared as values of their type, a text
// taken as text whatever SQL it spells, a count that differs refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/temp_dir.h"

namespace {

using pdx::FieldType;
using pdx::sql::Connection;

// Names with quotes and SQL fragments are the test data: spliced into the statement as text, x' or
// '1'='1 would make the condition true for every row, while as a bound value it finds row 2 alone.
TEST(BoundValues, AreComparedAsValuesNeverReadAsSql) {
    pdxtest::TempDir dir("bound");
    pdx::createTable(dir / "T.DB", {{"id", FieldType::Long, 0}, {"name", FieldType::Alpha, 20}, {"day", FieldType::Date, 0}},
                     {});
    {
        // The inner scope destroys the writer, after its commit, before the connection opens on
        // the same directory.
        pdx::TableWriter w(dir / "T.DB");
        w.insert({int64_t(1), std::string("it's"), pdx::Date{pdx::daysFromCivil(2000, 1, 2)}});
        w.insert({int64_t(2), std::string("x' or '1'='1"), pdx::Date{pdx::daysFromCivil(2010, 5, 6)}});
        w.insert({int64_t(3), std::string("plain"), pdx::Date{pdx::daysFromCivil(2020, 12, 31)}});
        w.commit();
    }
    Connection c(dir.path());
    const char* select = "select id from (select * from T) where name = ? order by 1";
    EXPECT_EQ(sqltest::rowsText(*c.runBound(select, {pdx::Value(std::string("it's"))}).rows), "1");
    EXPECT_EQ(sqltest::rowsText(*c.runBound(select, {pdx::Value(std::string("x' or '1'='1"))}).rows), "2");
    // No name equals this text, so the result has no rows.
    EXPECT_EQ(sqltest::rowsText(*c.runBound(select, {pdx::Value(std::string("' or 1=1 --"))}).rows), "");
    // Numbers as numbers, dates in the form the table's dates take.
    EXPECT_EQ(sqltest::rowsText(*c.runBound("select id from T where id >= ? order by 1", {pdx::Value(int64_t(2))}).rows),
              "2;3");
    // BETWEEN includes both ends: the bounds are the exact days of rows 1 and 2, and row 3 lies
    // after them.
    EXPECT_EQ(sqltest::rowsText(*c.runBound("select id from T where day between ? and ? order by 1",
                                            {pdx::Value(pdx::Date{pdx::daysFromCivil(2000, 1, 2)}),
                                             pdx::Value(pdx::Date{pdx::daysFromCivil(2010, 5, 6)})})
                                     .rows),
              "1;2");
    try {
        // The refusal is an exception whose text gives both numbers, 2 placeholders and 1 value.
        // ADD_FAILURE doesn't throw by default, so reaching it isn't mistaken for the expected
        // error.
        c.runBound("select id from T where id = ? or id = ?", {pdx::Value(int64_t(1))});
        ADD_FAILURE() << "one value for two placeholders";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("? は 2 個ですが、値は 1 個です"), std::string::npos) << e.what();
    }
}

}  // namespace
