// What SQL may not do through a connection: reach files outside its folder, hand out native
// pointers, or open a transaction the tables could not keep whole.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdx::sql::Connection;
using pdx::sql::SqlError;

// Each test gets a new folder pair and a connection rooted in one of them, with a table t holding
// (1, 'a') and (2, 'b'). Statements expected to fail go through one helper that turns the SqlError
// into its text, which the tests search for fixed words. The state left behind is then read back
// through queries, through a second connection, or by looking into the sibling folder that should
// have stayed empty.
class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tables);
        fs::create_directory(outside);
        connection = std::make_unique<Connection>(tables);
        connection->run("CREATE TABLE t (k INTEGER, v VARCHAR(10))");
        connection->run("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    }

    // The message of the error the statement gives; fails the test when it gives none.
    std::string refusal(const std::string& sql) {
        // Only SqlError counts as a refusal; another exception type escapes and fails the test.
        // ADD_FAILURE does not stop the test, so the empty string returned after it makes the
        // caller's search fail as well.
        try {
            connection->run(sql);
        } catch (const SqlError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no error from: " << sql;
        return {};
    }

    std::string rows(const std::string& sql) { return sqltest::rowsText(*connection->run(sql).rows); }

    // Declaration order matters: both paths are built from dir, and connection, declared last, is
    // destroyed before dir. The pointer lets SetUp create the folder before the connection opens
    // on it.
    pdxtest::TempDir dir{"sandbox"};
    fs::path tables = dir / "tables";
    fs::path outside = dir / "outside";
    std::unique_ptr<Connection> connection;
};

TEST_F(Sandbox, StatementsThatReachOutsideTheFolderAreRefused) {
    const std::string x = (outside / "x.db").string(), y = (outside / "y.db").string();
    struct Case {
        std::string sql, says;
    };
    // Keywords are tried in either case and behind a comment, while `says` keeps one spelling:
    // "attach" must still be reported as "ATTACH".
    const Case cases[] = {
        {"ATTACH DATABASE '" + x + "' AS x", "ATTACH"},
        {"attach '" + x + "' as x", "ATTACH"},
        {"DETACH DATABASE x", "DETACH"},
        {"VACUUM INTO '" + y + "'", "VACUUM"},
        {"/* first */ vacuum", "VACUUM"},
        {"select fts3_tokenizer('simple')", "fts3_tokenizer"},
        {"SELECT FTS3_TOKENIZER('porter')", "fts3_tokenizer"},
        {"select load_extension('" + (outside / "z").string() + "')", "load_extension"},
        {"PRAGMA temp_store_directory = '" + outside.string() + "'", "temp_store_directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string message = refusal(c.sql);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("使えません"), std::string::npos) << message;
        // Asking whether the statement returns rows must fail with the very text that running it
        // gave.
        try {
            connection->returnsRows(c.sql);
            ADD_FAILURE() << "returnsRows gave no error";
        } catch (const SqlError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(rows("select k, v from t order by k"), "1,a;2,b");
}

TEST_F(Sandbox, AStrayCommitOrReleaseIsRefusedAndEachStatementCommitsAtOnce) {
    const char* statements[] = {"COMMIT", "END", "ROLLBACK", "RELEASE a", "ROLLBACK TO a", "release savepoint a",
                                "rollback transaction to savepoint a"};
    for (const char* sql : statements)
        EXPECT_NE(refusal(sql).find("トランザクションは始まっていません"), std::string::npos) << sql;
    // No transaction was left open: a change is in the file as soon as its statement returns,
    // and a statement that creates a table of a query still writes its rows in one go.
    connection->run("UPDATE t SET v = 'z' WHERE k = 1");
    connection->run("SELECT k + 100 AS k, v INTO copied FROM t");
    // Opened while the first connection is still open, so it can show only what has reached the
    // files: k = 1 became 'z', and the copied keys are 1 + 100 and 2 + 100.
    Connection other(tables);
    EXPECT_EQ(sqltest::rowsText(*other.run("select k, v from t order by k").rows), "1,z;2,b");
    EXPECT_EQ(sqltest::rowsText(*other.run("select k, v from copied order by k").rows), "101,z;102,b");
}

TEST_F(Sandbox, RowsAffectedCountsOnlyTheStatementItself) {
    EXPECT_EQ(connection->run("UPDATE t SET v = 'c'").changes, 2);
    struct Case {
        const char* sql;
        int64_t changes;
    };
    const Case cases[] = {
        {"PRAGMA case_sensitive_like = 1", 0},        {"DELETE FROM t WHERE k = 1", 1},
        {"PRAGMA case_sensitive_like = 0", 0},        {"UPDATE t SET v = 'd' WHERE k = 99", 0},
        {"INSERT INTO t SELECT k + 10, v FROM t", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto out = connection->run(c.sql);
        EXPECT_EQ(out.changes, c.changes);
        EXPECT_NE(out.done.find(std::to_string(c.changes)), std::string::npos) << out.done;
    }
}

}  // namespace
