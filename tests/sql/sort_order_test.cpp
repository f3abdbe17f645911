// Lookups on an Alpha key of a table sorted by a collation other than "ascii": its records
// stand in the collation's order, not in the order of their bytes, so the key search cannot
// answer them. Each lookup must find the rows a full scan finds.
#include <gtest/gtest.h>

#include "engine/jet/dialect/tokens.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::sql::Connection;
using pdx::sql::quotedText;

// The rows `where` finds, and those found when the key column is hidden from the planner.
void expectLookupsAgreeWithScans(Connection& c, const std::string& table, const std::string& key,
                                 const std::vector<std::string>& values) {
    const std::string from = "SELECT rowid, * FROM " + table + " WHERE ";
    for (const auto& v : values) {
        SCOPED_TRACE(table + ": " + v);
        const struct {
            std::string indexed, scan;
        } pairs[] = {
            {key + " = " + quotedText(v), key + " || '' = " + quotedText(v)},
            {key + " >= " + quotedText(v), key + " || '' >= " + quotedText(v)},
            {key + " < " + quotedText(v), key + " || '' < " + quotedText(v)},
            {key + " IN (" + quotedText(v) + ", 'Peru')", key + " || '' IN (" + quotedText(v) + ", 'Peru')"},
        };
        for (const auto& p : pairs) {
            const std::string got = sqltest::rowsText(*c.run(from + p.indexed + " ORDER BY rowid").rows);
            EXPECT_EQ(got, sqltest::rowsText(*c.run(from + p.scan + " ORDER BY rowid").rows)) << p.indexed;
        }
    }
}

class CollatedKeys : public ::testing::Test {
protected:
    pdxtest::TempDir dir{"collated"};
};

// country.db sorts by intl850, which puts "bolivia" between "Argentina" and "Brazil"; its
// bytes put it after every capital. A copy with that one name in lower case has the records
// in an order a byte search goes wrong in.
TEST_F(CollatedKeys, LowerCaseNameInAnIntl850TableIsFound) {
    const fs::path db =
        pdxtest::copyTable(pdxtest::samplePath("celebithil_Rparadox/inst/extdata/country.db"), dir.path());
    std::string bytes = pdxtest::readFile(db);
    const size_t at = bytes.find(std::string("Bolivia\0", 8));
    ASSERT_NE(at, std::string::npos);
    pdxtest::patchBytes(db, at, "b");

    Connection c(dir.path());
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT Capital FROM country WHERE Name = 'bolivia'").rows), "La Paz");
    expectLookupsAgreeWithScans(c, "country", "Name",
                                {"bolivia", "Bolivia", "Argentina", "Brazil", "Venezuela", "Peru", "b", "Z", ""});
}

// TypSammlung.DB (ANSIINTL) as it is, with a key that holds an umlaut.
TEST_F(CollatedKeys, AnsiIntlSampleAgreesWithItsScan) {
    pdxtest::copyTable(pdxtest::samplePath("celebithil_Rparadox/inst/extdata/TypSammlung.DB"), dir.path());
    Connection c(dir.path());
    std::vector<std::string> values = {"fünfter datensatz", "Zweite", "A", "ü"};
    for (const auto& row : sqltest::csvCells(*c.run("SELECT Alpha FROM TypSammlung").rows))
        values.push_back(row[0].text);
    expectLookupsAgreeWithScans(c, "TypSammlung", "Alpha", values);
}

}  // namespace
