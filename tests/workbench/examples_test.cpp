// The example statements the build puts in SQL/ beside bin/: each reads in its encoding and
// runs as a query over the demo database in Data/.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/db_connection.h"
#include "database/db_query.h"
#include "workbench/sql_workbench.h"

namespace {

namespace fs = std::filesystem;
using pdx::workbench::SqlFileEncoding;

TEST(SqlExamples, EachReadsInItsEncodingAndRunsOverTheDemoDatabase) {
    // The parent of the build's bin directory holds both SQL/ and Data/, so those have to be in
    // place before this test runs.
    const fs::path root = fs::path(PDX_BIN_DIR).parent_path();
    struct Case {
        const char* file;
        SqlFileEncoding encoding;
    };
    const Case cases[] = {
        {"顧客一覧.SQL", SqlFileEncoding::Cp932},
        {"受注集計.SQL", SqlFileEncoding::Utf8},
        {"在庫の少ない商品.SQL", SqlFileEncoding::Cp932},
    };
    pdx::db::DbConnection connection;
    connection.setProvider(pdx::db::kJetProvider);
    // The Extended Properties value is quoted because it contains a semicolon, which would
    // otherwise end it.
    connection.setConnectionString("Data Source=" + (root / "Data").string() + ";Extended Properties=\"Paradox 5.x;\"");
    // One query runs the three statements in turn, so each run also has to replace the result of
    // the one before.
    pdx::db::DbQuery query("ADOQuery1");
    query.setConnection(&connection);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto read = pdx::workbench::readSqlFile(root / "SQL" / c.file);
        EXPECT_EQ(read.encoding, c.encoding);
        // Reading turns a lone CR or LF into CR LF, so this shows that the text has a line break,
        // not which kind the file uses.
        EXPECT_NE(read.text.find("\r\n"), std::string::npos);
        std::string panel;
        ASSERT_NO_THROW(panel = pdx::workbench::runStatement(query, read.text));
        EXPECT_TRUE(query.active());
        EXPECT_GT(query.recordCount(), 0);
        EXPECT_EQ(panel, pdx::workbench::recordCountText(query.recordCount()));
    }
}

}  // namespace
