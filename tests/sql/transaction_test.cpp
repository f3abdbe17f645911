// BEGIN ... COMMIT across statements and tables through Connection: the statements read their
// own changes, other connections see none of them until COMMIT and then all, ROLLBACK leaves
// every file as it was, and a failing statement or script ends as its message says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdx::sql::Connection;
using pdx::sql::SqlError;

// ACCOUNTS (k Long key, v Long) k = 1..5, v = 100; LINES (k Long key, acct Long, note Memo) with
// a secondary index on acct, two rows; LOG (n AutoIncrement, what Alpha 20), unkeyed, empty.
void makeTables(const fs::path& dir) {
    pdx::CreateOptions keyed;
    keyed.keyFieldCount = 1;
    pdx::createTable(dir / "ACCOUNTS.DB", {{"k", FieldType::Long, 0}, {"v", FieldType::Long, 0}}, keyed);
    pdx::createTable(dir / "LINES.DB",
                     {{"k", FieldType::Long, 0}, {"acct", FieldType::Long, 0}, {"note", FieldType::Memo, 20}}, keyed);
    pdx::createTable(dir / "LOG.DB", {{"n", FieldType::AutoIncrement, 0}, {"what", FieldType::Alpha, 20}}, {});
    {
        pdx::TableWriter w(dir / "ACCOUNTS.DB");
        for (int k = 1; k <= 5; ++k) w.insert({int64_t(k), int64_t(100)});
        w.commit();
    }
    {
        pdx::TableWriter w(dir / "LINES.DB");
        w.insert({int64_t(1), int64_t(1), std::string(300, 'a')});
        w.insert({int64_t(2), int64_t(2), std::string("short")});
        w.commit();
    }
    pdx::createSecondaryIndex(dir / "LINES.DB", {"acct"});
}

// Every table the tests change checks clean and reads the same through pxlib.
void expectTablesSound(const fs::path& dir) {
    for (const char* t : {"ACCOUNTS.DB", "LINES.DB", "LOG.DB"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(pdxtest::checkProblems(dir / t), std::vector<std::string>{});
        pdxtest::expectPxlibAgrees(dir / t);
    }
}

std::string rows(Connection& c, const std::string& sql) {
    return sqltest::rowsText(*c.run(sql).rows);
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SqlError& e) {
        return e.what();
    }
    return "(no error)";
}

class Transactions : public testing::Test {
protected:
    void SetUp() override { makeTables(dir.path()); }
    pdxtest::TempDir dir{"tx"};
};

TEST_F(Transactions, StatementsSeeTheirOwnChangesAndOthersSeeThemOnlyAfterCommit) {
    Connection c(dir.path()), other(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    c.run("BEGIN");
    EXPECT_TRUE(c.transactionOpen());
    c.run("UPDATE ACCOUNTS SET v = v - 30 WHERE k = 1");
    c.run("UPDATE ACCOUNTS SET k = 9 WHERE k = 2");  // a new key order
    c.run("DELETE FROM ACCOUNTS WHERE k = 3");
    c.run("INSERT INTO ACCOUNTS VALUES (0, 7)");
    c.run("INSERT INTO LINES VALUES (3, 1, '" + std::string(2000, 'm') + "')");
    c.run("UPDATE LINES SET acct = 5 WHERE k = 2");
    c.run("INSERT INTO LOG (what) VALUES ('moved')");
    c.run("INSERT INTO LOG (what) VALUES ('again')");
    EXPECT_EQ(rows(c, "select k, v from ACCOUNTS"), "0,7;1,70;4,100;5,100;9,100");
    EXPECT_EQ(rows(c, "select * from ACCOUNTS"), "0,7;1,70;4,100;5,100;9,100");
    EXPECT_EQ(rows(c, "select k, acct, length(note) from LINES where acct = 1"), "1,1,300;3,1,2000");
    EXPECT_EQ(rows(c, "select n, what from LOG"), "1,moved;2,again");
    EXPECT_EQ(rows(c, "select sum(v) from ACCOUNTS a join LINES l on l.acct = a.k"), "240");
    EXPECT_EQ((std::vector<std::string>{"ACCOUNTS", "LINES", "LOG"}), c.changedTables());
    // Nothing has reached the files; each changed table has its writer's lock file.
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())),
              (std::vector<std::string>{"ACCOUNTS.LCK (added)", "LINES.LCK (added)", "LOG.LCK (added)"}));
    EXPECT_EQ(rows(other, "select k, v from ACCOUNTS"), "1,100;2,100;3,100;4,100;5,100");
    c.run("COMMIT");
    EXPECT_FALSE(c.transactionOpen());
    EXPECT_EQ(rows(other, "select k, v from ACCOUNTS"), "0,7;1,70;4,100;5,100;9,100");
    EXPECT_EQ(rows(other, "select k, acct, length(note) from LINES"), "1,1,300;2,5,5;3,1,2000");
    EXPECT_EQ(rows(other, "select k from LINES where acct = 5"), "2");
    EXPECT_EQ(rows(other, "select n, what from LOG"), "1,moved;2,again");
    expectTablesSound(dir.path());
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("journal"), std::string::npos) << e.path();
}

TEST_F(Transactions, RollbackLeavesEveryFileAsBeforeBegin) {
    Connection c(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    c.begin();
    c.run("UPDATE ACCOUNTS SET v = 0");
    c.run("INSERT INTO LINES VALUES (7, 3, '" + std::string(5000, 'x') + "')");
    c.run("INSERT INTO LOG (what) VALUES ('x')");
    c.run("ROLLBACK");
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    EXPECT_EQ(rows(c, "select sum(v) from ACCOUNTS"), "500");
    // The counter starts where it was: the rolled-back row took no number.
    c.run("INSERT INTO LOG (what) VALUES ('y')");
    EXPECT_EQ(rows(c, "select n, what from LOG"), "1,y");
}

// A statement that fails after it began changing tables undoes only its own changes: rows
// changed in place, keys that moved, memos written and counters taken all go back to where the
// statements before it left them, and the transaction goes on.
TEST_F(Transactions, AStatementThatFailsAfterChangingUndoesOnlyItself) {
    Connection c(dir.path());
    c.run("BEGIN");
    c.run("UPDATE ACCOUNTS SET v = 1 WHERE k = 1");
    c.run("INSERT INTO LOG (what) VALUES ('kept')");
    // A wrong statement changes nothing: the transaction goes on.
    EXPECT_NE(errorOf([&] { c.run("UPDATE NOSUCH SET v = 1"); }).find("NOSUCH"), std::string::npos);
    EXPECT_TRUE(c.transactionOpen());
    const std::string state = "select k, v from ACCOUNTS";
    const std::string lines = "select k, acct, length(note) from LINES";
    auto all = [&] { return rows(c, state) + "|" + rows(c, lines) + "|" + rows(c, "select n, what from LOG"); };
    const std::string before = all();
    const std::string failing[] = {
        // Rows 1 to 3 change in place before row 4's new key meets row 5.
        "UPDATE ACCOUNTS SET v = 0, k = CASE WHEN k = 4 THEN 5 ELSE k END",
        // A memo is written for the first row before the second one's key is found taken.
        "INSERT INTO LINES VALUES (8, 1, '" + std::string(3000, 'q') + "'), (1, 2, 'x')",
        // The first row takes a number before the second is found too long.
        "INSERT INTO LOG (what) VALUES ('a'), ('" + std::string(40, 'z') + "')",
    };
    for (const std::string& one : failing) {
        SCOPED_TRACE(one);
        const std::string message = errorOf([&] { c.run(one); });
        EXPECT_NE(message.find("トランザクションは続いています"), std::string::npos) << message;
        EXPECT_TRUE(c.transactionOpen());
        EXPECT_EQ(all(), before);
    }
    c.run("INSERT INTO LOG (what) VALUES ('next')");
    c.run("COMMIT");
    Connection other(dir.path());
    EXPECT_EQ(rows(other, state), "1,1;2,100;3,100;4,100;5,100");
    EXPECT_EQ(rows(other, "select n, what from LOG"), "1,kept;2,next");
    expectTablesSound(dir.path());
}

TEST_F(Transactions, TableStatementsAndASecondBeginAreRefusedInside) {
    Connection c(dir.path());
    c.run("BEGIN");
    EXPECT_NE(errorOf([&] { c.run("BEGIN"); }).find("すでに"), std::string::npos);
    EXPECT_NE(errorOf([&] { c.run("CREATE TABLE n (a INTEGER)"); }).find("トランザクションの中では"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { c.run("DROP TABLE LOG"); }).find("トランザクションの中では"), std::string::npos);
    EXPECT_TRUE(c.transactionOpen());
    c.run("END TRANSACTION");
    EXPECT_FALSE(fs::exists(dir / "n.DB"));
    EXPECT_TRUE(fs::exists(dir / "LOG.DB"));
}

TEST_F(Transactions, AScriptRunsAsOneAndStopsAtTheLineThatFails) {
    Connection c(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    const std::string script =
        "-- move 30 from 1 to 2\n"
        "UPDATE ACCOUNTS SET v = v - 30 WHERE k = 1;\n"
        "UPDATE ACCOUNTS SET v = v + 30 WHERE k = 2;\n"
        "INSERT INTO LOG (what) VALUES ('a;b');\n"
        "INSERT INTO ACCOUNTS VALUES (1, 0);\n"
        "UPDATE ACCOUNTS SET v = 0;\n";
    const std::string message = errorOf([&] { c.runScript(script); });
    EXPECT_EQ(message.rfind("5 行目", 0), 0u) << message;
    EXPECT_NE(message.find("取り消しました"), std::string::npos) << message;
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    EXPECT_FALSE(c.transactionOpen());

    const auto out =
        c.runScript(script.substr(0, script.find("INSERT INTO ACCOUNTS")) + "select k, v from ACCOUNTS where k < 3");
    ASSERT_TRUE(out.rows);
    EXPECT_EQ(sqltest::rowsText(*out.rows), "1,70;2,130");
    EXPECT_EQ(out.changes, 3);  // every statement's rows, not the last one's
    EXPECT_EQ(c.runScript("UPDATE ACCOUNTS SET v = 1 WHERE k <= 2; UPDATE ACCOUNTS SET v = 2 WHERE k = 3").changes, 3);
    Connection other(dir.path());
    EXPECT_EQ(rows(other, "select what from LOG"), "a;b");
}

TEST_F(Transactions, AScriptWithItsOwnBeginCommitsWhereItSays) {
    Connection c(dir.path());
    c.runScript(
        "UPDATE ACCOUNTS SET v = 1 WHERE k = 1; BEGIN; UPDATE ACCOUNTS SET v = 2 WHERE k = 2; COMMIT;"
        "BEGIN; UPDATE ACCOUNTS SET v = 3 WHERE k = 3; ROLLBACK");
    EXPECT_EQ(rows(c, "select v from ACCOUNTS where k <= 3"), "1;2;100");
}

}  // namespace

namespace {

std::shared_ptr<pdx::EngineContext> shortWaits() {
    auto context = std::make_shared<pdx::EngineContext>();
    context->lockTimeout = std::chrono::milliseconds(150);
    return context;
}

bool inUse(const std::string& message) {
    return message.find("使用中") != std::string::npos;
}

// Rule 17: a table a transaction has changed stays RESERVED to its end; a table it only read
// does not. Rule 19: the other writer hears "in use" after the wait and nothing is lost.
TEST_F(Transactions, AChangedTableStaysReservedUntilCommitAndAReadOneDoesNot) {
    Connection c(dir.path()), other(dir.path(), 0, shortWaits());
    c.run("BEGIN");
    c.run("UPDATE ACCOUNTS SET v = 1 WHERE k = 1");
    EXPECT_EQ(rows(c, "select count(*) from LINES"), "2");
    EXPECT_TRUE(inUse(errorOf([&] { other.run("UPDATE ACCOUNTS SET v = 2 WHERE k = 2"); })));
    other.run("UPDATE LINES SET acct = 4 WHERE k = 1");  // only read by the transaction
    EXPECT_EQ(rows(c, "select acct from LINES where k = 1"), "4");
    c.run("COMMIT");
    other.run("UPDATE ACCOUNTS SET v = 2 WHERE k = 2");
    EXPECT_EQ(rows(c, "select v from ACCOUNTS where k <= 2"), "1;2");
}

// Rule 18: a commit that cannot have every table EXCLUSIVE (a reader keeps one) writes none of
// them, and lets the ones it had go.
TEST_F(Transactions, ACommitThatCannotLockEveryTableWritesNone) {
    Connection c(dir.path(), 0, shortWaits()), reader(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    c.run("BEGIN");
    c.run("UPDATE ACCOUNTS SET v = 0");
    c.run("UPDATE LINES SET acct = 0");
    auto open = reader.stream("select k from LINES");  // SHARED on LINES while its rows are read
    ASSERT_TRUE(open.cursor && open.cursor->next());
    const std::string message = errorOf([&] { c.run("COMMIT"); });
    EXPECT_TRUE(inUse(message)) << message;
    EXPECT_NE(message.find("BEGIN の前のまま"), std::string::npos) << message;
    open.cursor.reset();
    auto changed = pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path()));
    EXPECT_EQ(changed, std::vector<std::string>{});
    EXPECT_EQ(rows(reader, "select sum(v) from ACCOUNTS"), "500");
    Connection again(dir.path(), 0, shortWaits());
    again.run("UPDATE ACCOUNTS SET v = 3 WHERE k = 3");  // no lock was left behind
}

// Rule 19: two processes moving amounts between the same two tables in opposite orders, over
// and over: each transaction commits or hears "in use" (or "changed meanwhile") and rolls
// back; none waits for ever,
// and the sum over both tables stays.
TEST_F(Transactions, TwoProcessesInOppositeOrderNeverDeadlockAndKeepTheSum) {
    auto transfer = [this](bool accountsFirst) {
        return pdxtest::spawn([this, accountsFirst] {
            Connection c(dir.path(), 0, shortWaits());
            int committed = 0;
            const std::string a = "UPDATE ACCOUNTS SET v = v - 1 WHERE k = 1";
            const std::string b = "UPDATE LINES SET acct = acct + 1 WHERE k = 1";
            for (int i = 0; i < 25; ++i) {
                try {
                    c.run("BEGIN");
                    c.run(accountsFirst ? a : b);
                    c.run(accountsFirst ? b : a);
                    c.run("COMMIT");
                    ++committed;
                } catch (const SqlError& e) {
                    // A table the other committed to between the statement's read and its first
                    // change is refused as well, to be run again.
                    if (!inUse(e.what()) && std::string(e.what()).find("もう一度実行") == std::string::npos) {
                        fprintf(stderr, "%s\n", e.what());
                        return 100;
                    }
                    if (c.transactionOpen()) c.run("ROLLBACK");
                }
            }
            return committed;
        });
    };
    const auto start = std::chrono::steady_clock::now();
    pid_t one = transfer(true), two = transfer(false);
    const int first = pdxtest::waitFor(one), second = pdxtest::waitFor(two);
    ASSERT_GE(first, 0);
    ASSERT_LE(first, 25);
    ASSERT_GE(second, 0);
    ASSERT_LE(second, 25);
    EXPECT_GT(first + second, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    Connection c(dir.path());
    // Each commit moved one from ACCOUNTS to LINES.
    EXPECT_EQ(rows(c, "select v from ACCOUNTS where k = 1"), std::to_string(100 - first - second));
    EXPECT_EQ(rows(c, "select acct from LINES where k = 1"), std::to_string(1 + first + second));
}

}  // namespace

namespace {

// As the SQL tab runs a statement: asked first whether it gives rows, then run.
TEST_F(Transactions, TransactionStatementsAreCommandsWhenAskedFirst) {
    Connection c(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    for (const char* sql : {"BEGIN\r\n", "UPDATE ACCOUNTS SET v = 0\r\n"}) {
        EXPECT_EQ(c.returnsRows(sql), std::optional<bool>(false)) << sql;
        c.run(sql);
    }
    EXPECT_TRUE(c.transactionOpen());
    for (const char* sql : {"ROLLBACK", "COMMIT", "end transaction"})
        EXPECT_EQ(c.returnsRows(sql), std::optional<bool>(false)) << sql;
    c.run("ROLLBACK\r\n");
    auto changed = pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path()));
    EXPECT_EQ(changed, std::vector<std::string>{});
}

}  // namespace

namespace {

// Tables joined by a referential rule (C is the child of A and B in the samples' folder).
class RelatedTables : public testing::Test {
protected:
    void SetUp() override {
        const auto from = pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins/");
        for (const auto& e : fs::directory_iterator(from))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    }
    pdxtest::TempDir dir{"txri"};
};

// A transaction changes one table of a rule at most: its checks read the other as committed.
// The second is refused before anything of it changes, and the transaction goes on.
TEST_F(RelatedTables, ATransactionChangesOneTableOfARuleAtMost) {
    Connection c(dir.path(), 0, shortWaits());
    c.run("BEGIN");
    c.run("INSERT INTO A VALUES (10)");
    const std::string message = errorOf([&] { c.run("INSERT INTO C VALUES (4, 1, NULL)"); });
    EXPECT_NE(message.find("参照整合性"), std::string::npos) << message;
    EXPECT_TRUE(c.transactionOpen());
    c.run("INSERT INTO [primary] VALUES (77, 'x')");  // no rule joins it to A
    c.run("COMMIT");
    Connection other(dir.path());
    EXPECT_EQ(rows(other, "select count(*) from A where A = 10"), "1");
    EXPECT_EQ(rows(other, "select count(*) from C where C = 4"), "0");
    // Outside a transaction each statement goes on as before.
    c.run("INSERT INTO C VALUES (4, 10, NULL)");
    EXPECT_EQ(rows(other, "select count(*) from C where C = 4"), "1");
}

}  // namespace

namespace {

// Every table the tests change, as a statement of the transaction reads it.
std::string everything(Connection& c) {
    return rows(c, "select k, v from ACCOUNTS") + "|" + rows(c, "select k, acct, note from LINES") + "|" +
           rows(c, "select k from LINES where acct = 9") + "|" + rows(c, "select n, what from LOG");
}

TEST_F(Transactions, RollbackToTakesEveryTableBackToTheSavepointAndKeepsIt) {
    Connection c(dir.path());
    const auto waits = shortWaits();
    c.run("BEGIN");
    c.run("UPDATE ACCOUNTS SET v = v - 10 WHERE k = 1");
    c.run("INSERT INTO LINES VALUES (3, 9, '" + std::string(1500, 'p') + "')");
    EXPECT_EQ(c.run("SAVEPOINT a").done, "セーブポイント「a」を設けました。");
    const std::string atSavepoint = everything(c);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        c.run("UPDATE ACCOUNTS SET k = 10 WHERE k = 1");  // a new key order
        c.run("DELETE FROM ACCOUNTS WHERE k = 3");
        c.run("UPDATE LINES SET acct = 9, note = '" + std::string(900, 'r') + "' WHERE k = 1");
        c.run("DELETE FROM LINES WHERE k = 3");
        c.run("INSERT INTO LOG (what) VALUES ('after')");  // a table first changed after it
        ASSERT_NE(everything(c), atSavepoint);
        c.run("ROLLBACK TO SAVEPOINT a");
        EXPECT_EQ(everything(c), atSavepoint);
        EXPECT_TRUE(c.transactionOpen());
        // The table first changed after the savepoint is free again for other writers.
        pdx::TableWriter free(dir / "LOG.DB", *waits);
    }
    c.run("INSERT INTO LOG (what) VALUES ('last')");
    c.run("COMMIT");
    Connection fresh(dir.path());
    EXPECT_EQ(rows(fresh, "select k, v from ACCOUNTS"), "1,90;2,100;3,100;4,100;5,100");
    EXPECT_EQ(rows(fresh, "select k, acct, length(note) from LINES"), "1,1,300;2,2,5;3,9,1500");
    EXPECT_EQ(rows(fresh, "select k from LINES where acct = 9"), "3");
    // The counter went back with the rows: the rolled-back ones took no number.
    EXPECT_EQ(rows(fresh, "select n, what from LOG"), "1,last");
    expectTablesSound(dir.path());
}

TEST_F(Transactions, AFinalRollbackAfterRollingBackToASavepointLeavesEveryFileAsBefore) {
    Connection c(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());
    c.run("BEGIN");
    c.run("UPDATE ACCOUNTS SET v = 0");
    c.run("SAVEPOINT s");
    c.run("INSERT INTO LINES VALUES (7, 3, '" + std::string(5000, 'x') + "')");
    c.run("ROLLBACK TO s");
    c.run("INSERT INTO LOG (what) VALUES ('x')");
    c.run("ROLLBACK");
    EXPECT_FALSE(c.transactionOpen());
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

TEST_F(Transactions, NestedSavepointsAndRelease) {
    Connection c(dir.path());
    c.run("BEGIN");
    c.run("SAVEPOINT a");
    c.run("UPDATE ACCOUNTS SET v = 1 WHERE k = 1");
    c.run("SAVEPOINT b");
    c.run("UPDATE LINES SET acct = 7 WHERE k = 2");
    c.run("SAVEPOINT c");
    c.run("UPDATE ACCOUNTS SET v = 3 WHERE k = 3");
    const std::string q = "select k, v from ACCOUNTS where k in (1, 3)";
    c.run("ROLLBACK TO b");  // c goes with what followed b
    EXPECT_EQ(rows(c, q) + "|" + rows(c, "select acct from LINES where k = 2"), "1,1;3,100|2");
    EXPECT_NE(errorOf([&] { c.run("ROLLBACK TO c"); }).find("「c」"), std::string::npos);
    c.run("UPDATE ACCOUNTS SET v = 4 WHERE k = 3");
    EXPECT_EQ(c.run("RELEASE b").done, "セーブポイント「b」を解放しました。");  // its changes stay
    EXPECT_NE(errorOf([&] { c.run("ROLLBACK TO b"); }).find("「b」"), std::string::npos);
    EXPECT_EQ(rows(c, q), "1,1;3,4");
    // A name used twice: the latest counts, and releasing it leaves the first.
    c.run("SAVEPOINT a");
    c.run("UPDATE ACCOUNTS SET v = 5 WHERE k = 1");
    c.run("RELEASE a");
    c.run("ROLLBACK TO A");  // names match in any case
    EXPECT_EQ(rows(c, q), "1,100;3,100");
    EXPECT_TRUE(c.transactionOpen());
    c.run("COMMIT");
    EXPECT_EQ(rows(c, q), "1,100;3,100");
}

TEST_F(Transactions, AnUnknownSavepointIsRefusedByNameAndChangesNothing) {
    Connection c(dir.path());
    for (const char* sql : {"RELEASE a", "ROLLBACK TO a"})
        EXPECT_NE(errorOf([&] { c.run(sql); }).find("トランザクションは始まっていません"), std::string::npos) << sql;
    c.run("BEGIN");
    c.run("SAVEPOINT [月末]");
    c.run("UPDATE ACCOUNTS SET v = 1 WHERE k = 1");
    for (const char* sql : {"RELEASE SAVEPOINT 月初", "ROLLBACK TRANSACTION TO SAVEPOINT 月初"}) {
        const std::string message = errorOf([&] { c.run(sql); });
        EXPECT_EQ(message, "セーブポイント「月初」はありません。") << sql;
    }
    EXPECT_TRUE(c.transactionOpen());
    EXPECT_EQ(rows(c, "select v from ACCOUNTS where k = 1"), "1");
    c.run("ROLLBACK TO 月末");
    EXPECT_EQ(rows(c, "select v from ACCOUNTS where k = 1"), "100");
}

// As in SQLite: a savepoint outside a transaction begins one, and its release commits it.
TEST_F(Transactions, ASavepointOutsideATransactionBeginsOneThatItsReleaseCommits) {
    Connection c(dir.path()), other(dir.path(), 0, shortWaits());
    c.run("SAVEPOINT outer");
    EXPECT_TRUE(c.transactionOpen());
    c.run("UPDATE ACCOUNTS SET v = 1 WHERE k = 1");
    c.run("SAVEPOINT inner");
    c.run("UPDATE ACCOUNTS SET v = 2 WHERE k = 2");
    c.run("RELEASE inner");
    EXPECT_TRUE(c.transactionOpen());
    EXPECT_EQ(rows(other, "select v from ACCOUNTS where k <= 2"), "100;100");
    EXPECT_EQ(c.run("RELEASE outer").done, "セーブポイント「outer」を解放し、トランザクションを確定しました。");
    EXPECT_FALSE(c.transactionOpen());
    EXPECT_EQ(rows(other, "select v from ACCOUNTS where k <= 2"), "1;2");
    other.run("UPDATE ACCOUNTS SET v = 3 WHERE k = 3");  // no lock was left behind
    // Within a BEGIN, releasing every savepoint commits nothing.
    c.run("BEGIN");
    c.run("SAVEPOINT s");
    c.run("UPDATE ACCOUNTS SET v = 4 WHERE k = 4");
    c.run("RELEASE s");
    EXPECT_TRUE(c.transactionOpen());
    c.run("ROLLBACK");
    EXPECT_EQ(rows(other, "select v from ACCOUNTS"), "1;2;3;100;100");
}

// Past its memory budget the log goes on in a scratch file, and reads back from it alike.
TEST_F(Transactions, GoingBackThroughChangesBeyondTheMemoryBudget) {
    auto small = std::make_shared<pdx::EngineContext>();
    small->memoryBudget = 64 << 10;
    Connection c(dir.path(), 0, small);
    auto numbers = [](int last) {
        return " FROM (WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < " +
               std::to_string(last) + ") SELECT value FROM n)";
    };
    c.run("BEGIN");
    c.run("INSERT INTO LINES SELECT value + 10, value % 7, printf('%0500d', value)" + numbers(600));
    c.run("UPDATE ACCOUNTS SET v = v * 2, k = k + 100");
    c.run("SAVEPOINT s");
    const std::string atSavepoint = everything(c) + rows(c, "select count(*), sum(length(note)) from LINES");
    c.run("UPDATE LINES SET note = note || 'x', acct = 9 WHERE k % 3 = 0");
    c.run("DELETE FROM LINES WHERE k % 5 = 0");
    c.run("INSERT INTO LOG (what) SELECT 'n' || value" + numbers(300));
    c.run("ROLLBACK TO s");
    EXPECT_EQ(everything(c) + rows(c, "select count(*), sum(length(note)) from LINES"), atSavepoint);
    c.run("COMMIT");
    Connection fresh(dir.path());
    EXPECT_EQ(rows(fresh, "select count(*), sum(length(note)) from LINES"), "602,300305");
    EXPECT_EQ(rows(fresh, "select k, v from ACCOUNTS"), "101,200;102,200;103,200;104,200;105,200");
    expectTablesSound(dir.path());
}

TEST_F(Transactions, AScriptGoesBackToItsSavepoint) {
    Connection c(dir.path());
    c.runScript(
        "BEGIN;\n"
        "UPDATE ACCOUNTS SET v = 1 WHERE k = 1;\n"
        "SAVEPOINT trial;\n"
        "UPDATE ACCOUNTS SET v = 2 WHERE k = 2;\n"
        "INSERT INTO LOG (what) VALUES ('trial');\n"
        "ROLLBACK TO trial;\n"
        "INSERT INTO LOG (what) VALUES ('kept');\n"
        "COMMIT;\n");
    Connection other(dir.path());
    EXPECT_EQ(rows(other, "select v from ACCOUNTS where k <= 2"), "1;100");
    EXPECT_EQ(rows(other, "select n, what from LOG"), "1,kept");
}

}  // namespace
