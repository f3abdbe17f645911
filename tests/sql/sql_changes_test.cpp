// INSERT, UPDATE and DELETE through Connection::run, and edits of a `select * from T` result,
// read back from the files with pdx::Table: a statement happens whole or leaves every file as it
// was; key moves, many deletes, the optimistic check, read-only tables, and the errors' wording.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdx::sql::Connection;
using pdx::sql::SqlError;
using pdxtest::Records;

// A blank field. The models use it wherever a statement stores NULL or leaves a column out.
const Value null = std::monostate{};
// Value holds one of several types, and the tests compare type and content together, so a literal
// goes in through the parameter type as a std::string.
Value text(const std::string& s) {
    return s;
}
// A plain literal such as 7 is an int. Passing it as int64_t picks the alternative that
// std::get<int64_t> expects and that records read from a file compare equal to.
Value integer(int64_t i) {
    return i;
}

// Table `name` in `folder`: k Long (the key when `keyed`), s Alpha 5, v Long; k = 1..n, v = 10k,
// written in one commit.
fs::path makeNumbers(const fs::path& folder, const std::string& name, int n, bool keyed = true) {
    pdx::CreateOptions options;
    // With no key fields the table keeps its records in the order they were inserted. With one,
    // they stand in the order of k.
    options.keyFieldCount = keyed ? 1 : 0;
    const fs::path db = folder / (name + ".DB");
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"s", FieldType::Alpha, 5}, {"v", FieldType::Long, 0}}, options);
    pdx::TableWriter writer(db);
    // s repeats every 1000 records and never exceeds four characters, so it fits Alpha 5: k = 999
    // gives "r999", while k = 1000 and k = 2000 both give "r0".
    for (int k = 1; k <= n; ++k) writer.insert({integer(k), text("r" + std::to_string(k % 1000)), integer(10 * k)});
    writer.commit();
    return db;
}

// (k, v) of every record in table order.
std::vector<std::pair<int64_t, int64_t>> keysAndValues(const fs::path& db) {
    std::vector<std::pair<int64_t, int64_t>> out;
    // std::get throws when k or v is blank, so this suits only tables whose records have both
    // fields filled. s is left out.
    for (const auto& r : pdxtest::readRecords(db)) out.push_back({std::get<int64_t>(r[0]), std::get<int64_t>(r[2])});
    return out;
}

// Runs a statement that should fail and returns its message. Another kind of exception gets a
// prefix, and a statement that succeeds gives "(no error)", so a failed expectation prints what
// really happened.
std::string errorOf(Connection& c, const std::string& sql, const std::vector<std::string>& parameters = {}) {
    try {
        c.run(sql, parameters);
    } catch (const SqlError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not an SqlError: ") + e.what();
    }
    return "(no error)";
}

// The same for calls that are not SQL text, such as an edit made through a view. One argument
// selects this overload; a connection and a statement select the other.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const SqlError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not an SqlError: ") + e.what();
    }
    return "(no error)";
}

// An empty part counts as found in any string, so the error parts listed in the cases must not be
// empty.
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The test framework builds a new fixture object for each test, so each test starts in its own
// temporary folder and no table carries over to the next.
class SqlChanges : public ::testing::Test {
protected:
    pdxtest::TempDir dir_{"sqlchanges"};
    fs::path table(const std::string& name) const { return dir_ / (name + ".DB"); }
    // Returns a copy, so a test can edit it as its model. An unknown name throws, because an empty
    // list would look like an empty table.
    Records fixtureRows(const std::string& name) const {
        for (const auto& t : sqltest::fixtureTables())
            if (t.name == name) return t.rows;
        throw std::runtime_error("no fixture table " + name);
    }
    // Checks a table in two independent ways: the engine's own check must report no problem, and
    // pxlib, a separate reader, must agree on the file.
    void expectSound(const std::string& name) {
        EXPECT_EQ(pdxtest::checkProblems(table(name)), std::vector<std::string>{}) << name;
        pdxtest::expectPxlibAgrees(table(name));
    }
};

// Each statement against a model of the tables: after it, the files hold the model's records.
TEST_F(SqlChanges, StatementsChangeTheFilesAsTheyShould) {
    sqltest::writeParadoxFixture(dir_.path());
    Connection c(dir_.path());
    std::map<std::string, Records> model;
    for (const auto& t : sqltest::fixtureTables()) model[t.name] = t.rows;
    // Puts a model in the order of its leading key columns, as a keyed table stores its records.
    // Inserts into 顧客 and lines need it; the orders model only grows at the end.
    auto byKey = [](Records& r, size_t keys) {
        std::stable_sort(r.begin(), r.end(), [&](const auto& a, const auto& b) {
            for (size_t i = 0; i < keys; ++i)  // the fixture's keys are integers
                if (std::get<int64_t>(a[i]) != std::get<int64_t>(b[i]))
                    return std::get<int64_t>(a[i]) < std::get<int64_t>(b[i]);
            return false;
        });
    };
    // One statement with the number of changes it must report, the model table it touches, and the
    // same change made by hand on that model.
    struct Step {
        const char* sql;
        int64_t changes;
        const char* table;
        std::function<void(Records&)> expect;
    };
    // The steps build on one another, so their order matters. The INSERT from lines adds three
    // lines above number 10 to order 3, the later qty update hits just those three, and the DELETE
    // with line_no < 10 removes the three older ones.
    const Step steps[] = {
        {"INSERT INTO orders VALUES (9, 7, '2024-04-01', '10:00:00', 12.5, 1, 'メモ')", 1, "orders",
         [](Records& r) {
             // The statement gives dates and times as text and paid as 1. The file must hold them
             // as a date, a time and a logical true.
             r.push_back({integer(9), integer(7), sqltest::date(2024, 4, 1), sqltest::timeOfDay(10, 0, 0), 12.5, true,
                          text("メモ")});
         }},
        {"INSERT INTO orders (order_no, ordered, paid) VALUES (10, #4/2/2024#, False), (11, NULL, True)", 2, "orders",
         [](Records& r) {
             // Columns the INSERT does not name stay blank. The #4/2/2024# literal is read month
             // first, so it is 2 April.
             r.push_back({integer(10), null, sqltest::date(2024, 4, 2), null, null, false, null});
             r.push_back({integer(11), null, null, null, null, true, null});
         }},
        {"INSERT INTO lines SELECT order_no, line_no + 10, item || '2', qty * 2, price FROM lines WHERE order_no = 3",
         3, "lines",
         [&](Records& r) {
             // The new rows are gathered apart from r. Appending inside the loop could invalidate
             // its iterators, and the SELECT must see just the rows that stood there before the
             // statement.
             Records added;
             for (const auto& row : r)
                 if (std::get<int64_t>(row[0]) == 3)
                     added.push_back({row[0], std::get<int64_t>(row[1]) + 10, std::get<std::string>(row[2]) + "2",
                                      std::get<int64_t>(row[3]) * 2, row[4]});
             r.insert(r.end(), added.begin(), added.end());
             byKey(r, 2);
         }},
        {"INSERT INTO 顧客 (id, name) VALUES (4, 'ﾔﾏﾀﾞ'), (-10, '最初')", 2, "顧客",
         [&](Records& r) {
             // The new ids arrive as 4, then -10, and neither belongs at the end, so the model is
             // sorted again after both are in.
             r.push_back({integer(4), text("ﾔﾏﾀﾞ"), null, null});
             r.push_back({integer(-10), text("最初"), null, null});
             byKey(r, 1);
         }},
        {"UPDATE 顧客 SET city = '札幌', credit = credit * 2 WHERE id IN (1, 2)", 2, "顧客",
         [](Records& r) {
             for (auto& row : r)
                 if (row[0] == Value(integer(1)) || row[0] == Value(integer(2))) {
                     row[2] = text("札幌");
                     // std::get needs a number here, so customers 1 and 2 must have a credit in
                     // the fixture.
                     row[3] = std::get<double>(row[3]) * 2;
                 }
         }},
        {"UPDATE orders SET note = 'ｶﾅ' || coalesce(note, ''), amount = NULL WHERE order_no >= 7", 5, "orders",
         [](Records& r) {
             for (auto& row : r)
                 if (std::get<int64_t>(row[0]) >= 7) {
                     // A blank note becomes just the prefix. Without coalesce in the statement,
                     // NULL joined to text would give NULL and the prefix would be lost.
                     row[6] = text("ｶﾅ" + (isNull(row[6]) ? std::string() : std::get<std::string>(row[6])));
                     row[4] = null;
                 }
         }},
        {"UPDATE orders SET ordered = date(ordered, '+1 day'), at = '23:00:00' WHERE ordered = '2024-02-29'", 1,
         "orders",
         [](Records& r) {
             // 2024 is a leap year, so one day after 29 February is 1 March. The WHERE clause sees
             // the old date, although the same statement replaces it.
             for (auto& row : r)
                 if (row[2] == sqltest::date(2024, 2, 29))
                     row[2] = sqltest::date(2024, 3, 1), row[3] = sqltest::timeOfDay(23, 0, 0);
         }},
        {"UPDATE lines SET qty = qty + 1 WHERE order_no = 3 AND line_no > 10", 3, "lines",
         [](Records& r) {
             for (auto& row : r)
                 if (std::get<int64_t>(row[0]) == 3 && std::get<int64_t>(row[1]) > 10)
                     row[3] = std::get<int64_t>(row[3]) + 1;
         }},
        {"UPDATE orders SET paid = 1 WHERE paid IS NULL", 2, "orders",
         [](Records& r) {
             // Only blank values match IS NULL; a stored false stays false. That is why the DELETE
             // on paid = 0 that follows still finds its three rows.
             for (auto& row : r)
                 if (isNull(row[5])) row[5] = true;
         }},
        {"DELETE FROM orders WHERE paid = 0", 3, "orders",
         [](Records& r) { std::erase_if(r, [](const auto& row) { return row[5] == Value(false); }); }},
        {"DELETE FROM lines WHERE order_no = 3 AND line_no < 10", 3, "lines",
         [](Records& r) {
             std::erase_if(
                 r, [](const auto& row) { return row[0] == Value(integer(3)) && std::get<int64_t>(row[1]) < 10; });
         }},
        {"DELETE FROM 顧客 WHERE id NOT IN (SELECT cust FROM orders WHERE cust IS NOT NULL)", 5, "顧客",
         [](Records& r) {
             // The orders left by now name customers 1, 2, 3, 5 and 7, so the others go. Order 11
             // has no customer, and a NULL in a NOT IN list would keep the condition from ever
             // being true; the subquery's IS NOT NULL prevents that.
             std::erase_if(r, [](const auto& row) {
                 int64_t id = std::get<int64_t>(row[0]);
                 return id != 1 && id != 2 && id != 5 && id != 7 && id != 3;
             });
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sql);
        pdx::sql::Outcome out;
        // A step that throws ends the test here, since the model would no longer match the files
        // for the steps after it.
        ASSERT_NO_THROW(out = c.run(step.sql));
        // A statement that changes data gives a count and no result set.
        EXPECT_FALSE(out.rows);
        EXPECT_EQ(out.changes, step.changes);
        step.expect(model[step.table]);
        // The loop compares the whole model, not just the step's own table, so a change that
        // strays into another file shows up at the statement that caused it.
        for (const auto& [name, rows] : model)
            EXPECT_EQ(pdxtest::describeRecords(pdxtest::readRecords(table(name)), 100),
                      pdxtest::describeRecords(rows, 100))
                << name;
    }
    // Soundness is checked once, after the last step, when the files carry the traces of all the
    // inserts, key sorts and deletes.
    for (const auto& t : sqltest::fixtureTables()) expectSound(t.name);
}

// A statement that fails on a late row writes nothing: every file of the folder keeps its bytes,
// no journal is left behind, and the connection goes on reading the old records.
TEST_F(SqlChanges, AFailingStatementLeavesEveryFileAsItWas) {
    // Two tables with the same records, one keyed and one not, because the cases below run against
    // both kinds. A thousand records leave many rows to change before the failing one is reached.
    makeNumbers(dir_.path(), "t", 1000);
    makeNumbers(dir_.path(), "u", 1000, false);
    sqltest::writeParadoxFixture(dir_.path());
    Connection c(dir_.path());
    struct Case {
        const char* sql;
        const char* error;  // part of the message
    };
    // Most cases fail after earlier rows have passed. In the fourth, keys 11 to 998 move to free
    // places above 2000, then 999 asks for 1000, which an unmatched record holds. The INSERT of
    // 2000, 2001, 2000 collides with itself. 3000000000 exceeds 2147483647, the largest Long. In
    // the DELETEs, abs() gets the smallest 64-bit integer, whose absolute value does not fit.
    const Case cases[] = {
        {"UPDATE t SET s = CASE WHEN k = 500 THEN 'much too long' ELSE 'ok' END", "値がフィールドに合いません"},
        {"UPDATE t SET s = CASE WHEN k = 500 THEN 'much too long' ELSE 'ok' END WHERE k >= 400",
         "値がフィールドに合いません"},
        {"UPDATE u SET s = CASE WHEN k = 500 THEN 'much too long' ELSE 'ok' END", "値がフィールドに合いません"},
        {"UPDATE t SET k = CASE WHEN k = 999 THEN 1000 ELSE k + 2000 END WHERE k > 10 AND k < 1000", "キー違反"},
        {"UPDATE t SET k = 5 WHERE k > 900", "キー違反"},
        {"UPDATE t SET v = 3000000000 WHERE k = 700", "値がフィールドに合いません"},
        {"INSERT INTO t SELECT k + 1000, s, v FROM t WHERE k <= 500 UNION ALL SELECT 3, 'x', 0", "キー違反"},
        {"INSERT INTO t VALUES (2000, 'a', 1), (2001, 'a', 2), (2000, 'b', 3)", "キー違反"},
        {"INSERT INTO u SELECT k, CASE WHEN k = 999 THEN 'toolong' ELSE s END, v FROM u", "値がフィールドに合いません"},
        {"DELETE FROM t WHERE k < 600 OR abs(-9223372036854775807 - 1) > 0", "整数の桁あふれ"},
        {"DELETE FROM u WHERE k < 600 OR abs(-9223372036854775807 - 1) > 0", "整数の桁あふれ"},
        {"UPDATE orders SET note = note || '☃' WHERE order_no = 7", "値がフィールドに合いません"},
        {"UPDATE 顧客 SET name = name || '☃' WHERE id = 7", "値がフィールドに合いません"},
        {"UPDATE lines SET line_no = line_no * 20000", "値がフィールドに合いません"},
        {"UPDATE lines SET line_no = 1 WHERE order_no = 3", "キー違反"},
        {"UPDATE orders SET ordered = 'someday' WHERE order_no = 8", "値がフィールドに合いません"},
    };
    const auto before = pdxtest::snapshotFolder(dir_.path());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        const std::string error = errorOf(c, k.sql);
        EXPECT_TRUE(contains(error, k.error)) << error;
        // Compares the folder with its state before the case, so a leftover file counts as a
        // change just as an altered table does.
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
        // Reads through the same connection that just failed. The keys 1 to 1000 add up to 500500,
        // and the smallest text is "r0", from k = 1000.
        EXPECT_EQ(sqltest::rowsText(*c.run("SELECT count(*), sum(k), min(s) FROM t").rows), "1000,500500,r0");
        // Puts the files back even if an expectation failed, so one bad case does not make the
        // following ones fail too.
        pdxtest::restoreFolder(dir_.path(), before);
    }
}

// A statement the caller asks to stop ends with an error and leaves the files as they were;
// without a check, statements run to their end again.
TEST_F(SqlChanges, AStatementAskedToStopChangesNothing) {
    makeNumbers(dir_.path(), "t", 1000);
    Connection c(dir_.path());
    const auto before = pdxtest::snapshotFolder(dir_.path());
    int asked = 0;
    // The first two questions are answered no and the third yes, so the statement is stopped while
    // it runs and not before it starts. Later questions get yes as well.
    c.setStopCheck([&] { return ++asked >= 3; });
    // The first statement recurses without end and can finish only by being stopped. The second
    // would end by itself, but counts to 100000 in a subquery and so gives the check time to be
    // asked while an UPDATE is under way.
    const char* statements[] = {
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n",
        "UPDATE t SET v = v + (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
        "SELECT count(*) FROM n)",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        // Without the reset, the count left by the previous statement would stop this one at its
        // first question.
        asked = 0;
        // The streamed part is evaluated only when the expectation fails. It runs the statement
        // again, with the counter already past its limit.
        EXPECT_TRUE(contains(errorOf(c, sql), "中断されました")) << errorOf(c, sql);
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
    }
    // An empty function removes the check. The UPDATE after it must reach its end on the same
    // connection, so a stopped statement leaves nothing behind that blocks the next.
    c.setStopCheck({});
    EXPECT_EQ(c.run("UPDATE t SET v = v + 1 WHERE k = 1").changes, 1);
    // A check that throws counts as a request to stop, and the caller sees the usual message. The
    // return type has to be written out, since a body that only throws would make the lambda
    // return void.
    c.setStopCheck([]() -> bool { throw std::runtime_error("a check that fails"); });
    EXPECT_TRUE(contains(errorOf(c, statements[0]), "中断されました"));
}

// Keys that move: SQLite hands the rows over one by one, but the statement is one change, so a
// key may take a value another matched row gives up.
// SQL sees a BCD as a real and a memo as text; an UPDATE of other columns must still leave
// those fields exactly as stored, not as they read back through SQL.
TEST_F(SqlChanges, AnUpdateKeepsTheBytesOfTheColumnsItDoesNotSet) {
    // The table pairs one column to update with two that SQL cannot show exactly.
    const fs::path db = table("exact");
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(db,
                     {{"id", FieldType::Long, 0},
                      {"note", FieldType::Alpha, 10},
                      {"amount", FieldType::Bcd, 32},
                      {"memo", FieldType::Memo, 20}},
                     o);
    // Thirty-two decimals, where a double keeps about seventeen digits. Had the UPDATE written
    // back the value SQL sees, the comparison below would find the lost digits.
    const std::string precise = "0.12345678901234567890123456789012";
    {
        pdx::TableWriter w(db);
        // The memo is far longer than the 20 bytes its field has in the record, so its text goes
        // to the .MB file.
        w.insert({int64_t(1), std::string("a"), pdx::Decimal{precise}, std::string(3000, 'm')});
        w.commit();
    }
    // Taken after the writer has committed and before the UPDATE, so any difference later comes
    // from the UPDATE alone.
    const std::string mbBefore = pdxtest::readFile(dir_ / "exact.MB");
    Connection c(dir_.path());
    EXPECT_EQ(c.run("UPDATE exact SET note = 'b'").changes, 1);
    const auto after = pdxtest::readRecords(db);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0][1], Value(std::string("b")));
    EXPECT_EQ(after[0][2], Value(pdx::Decimal{precise}));
    // Compares the whole blob file. Storing the same memo a second time would leave the table's
    // contents right but change these bytes.
    EXPECT_EQ(pdxtest::readFile(dir_ / "exact.MB"), mbBefore) << "the memo was written again";
}

// Each case runs on keys 1 to 100 and is compared with a list worked out from its rule, so matched
// rows must move and unmatched ones must stay.
TEST_F(SqlChanges, AnUpdateThatMovesKeysChangesExactlyTheMatchedRows) {
    struct Case {
        const char* sql;
        // It must describe the same rows and the same new keys as the SQL text beside it; the
        // expected count and contents come from here alone.
        std::function<std::optional<int64_t>(int64_t)> moved;  // the new key of key k, nullopt when unmatched
    };
    // The first three cases move keys onto places still taken: 1 goes to 2 while 2 has not moved
    // yet, the second does so in the other direction, and 101 - k swaps 1 with 100. In the last
    // case rowid 99 is the record with key 100, as rowids count from 0.
    const Case cases[] = {
        {"UPDATE t SET k = k + 1", [](int64_t k) { return k + 1; }},
        {"UPDATE t SET k = k - 1", [](int64_t k) { return k - 1; }},
        {"UPDATE t SET k = 101 - k", [](int64_t k) { return 101 - k; }},
        {"UPDATE t SET k = k + 1 WHERE k >= 50",
         [](int64_t k) { return k >= 50 ? std::optional(k + 1) : std::nullopt; }},
        {"UPDATE t SET k = k * 2 WHERE k > 50", [](int64_t k) { return k > 50 ? std::optional(k * 2) : std::nullopt; }},
        {"UPDATE t SET k = k + 1000 WHERE k % 2 = 0",
         [](int64_t k) { return k % 2 == 0 ? std::optional(k + 1000) : std::nullopt; }},
        {"UPDATE t SET k = -k WHERE k BETWEEN 10 AND 20",
         [](int64_t k) { return k >= 10 && k <= 20 ? std::optional(-k) : std::nullopt; }},
        {"UPDATE t SET k = k + 1 WHERE rowid = 99",
         [](int64_t k) { return k == 100 ? std::optional(k + 1) : std::nullopt; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        // A folder for each case, since the cases all expect the same untouched table.
        pdxtest::TempDir dir("keymove");
        const fs::path db = makeNumbers(dir.path(), "t", 100);
        Connection c(dir.path());
        std::vector<std::pair<int64_t, int64_t>> expected;
        int64_t matched = 0;
        for (int64_t key = 1; key <= 100; ++key) {
            auto to = k.moved(key);
            matched += to ? 1 : 0;
            // v keeps ten times the old key and so tells which record moved. Under 101 - k, the
            // old key 100 must end as the pair (1, 1000).
            expected.push_back({to.value_or(key), 10 * key});
        }
        // The pairs were built in the order of the old keys, but the file is read in the order of
        // the new ones.
        std::sort(expected.begin(), expected.end());
        pdx::sql::Outcome out;
        ASSERT_NO_THROW(out = c.run(k.sql));
        EXPECT_EQ(out.changes, matched);
        EXPECT_EQ(keysAndValues(db), expected);
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    }
}

// Deletes scattered rows, then both ends, then the rest, from a keyed and an unkeyed table,
// checking the file after the first two and again once it is refilled.
TEST_F(SqlChanges, DeletesOfManyRows) {
    const fs::path keyed = makeNumbers(dir_.path(), "t", 3000);
    const fs::path plain = makeNumbers(dir_.path(), "u", 3000, false);
    Connection c(dir_.path());
    for (const fs::path& db : {keyed, plain}) {
        const std::string name = db.stem().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(c.run("DELETE FROM " + name + " WHERE k % 3 = 0").changes, 1000);
        std::vector<std::pair<int64_t, int64_t>> expected;
        // What both deletes must leave: the keys from 100 to 2500 that 3 does not divide, 2401
        // less 800, which is 1601.
        for (int64_t k = 100; k <= 2500; ++k)
            if (k % 3 != 0) expected.push_back({k, 10 * k});
        // The first DELETE left 2000 records, so this one must report 2000 - 1601 = 399: 66 below
        // 100 and 333 above 2500.
        EXPECT_EQ(c.run("DELETE FROM " + name + " WHERE k > 2500 OR k < 100").changes, int64_t(2000 - expected.size()));
        EXPECT_EQ(keysAndValues(db), expected);
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
        pdxtest::expectPxlibAgrees(db);
        EXPECT_EQ(sqltest::rowsText(*c.run("SELECT count(*), min(k), max(k) FROM " + name).rows),
                  std::to_string(expected.size()) + ",100,2500");
        // No WHERE clause, so the table becomes empty but must still report how many records went.
        EXPECT_EQ(c.run("DELETE FROM " + name).changes, int64_t(expected.size()));
        EXPECT_EQ(pdxtest::readRecords(db).size(), 0u);
        // An emptied table must accept records again, and the new one must be the only one read
        // back.
        EXPECT_EQ(c.run("INSERT INTO " + name + " VALUES (1, 'again', 2)").changes, 1);
        EXPECT_EQ(keysAndValues(db), (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    }
}

// The grid's edits go through the result of `select * from T` and reach the file at once.
TEST_F(SqlChanges, EditsOfTheTableViewWriteAtOnce) {
    sqltest::writeParadoxFixture(dir_.path());
    Connection c(dir_.path());
    // This one result stays open through the edits below. It must follow them without the query
    // being run again.
    auto view = c.run("select * from 顧客").rows;
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->canModify()) << view->readOnlyReason();
    Records model = fixtureRows("顧客");
    // Checks both sides after an edit: the records on disk, read apart from the view, and the row
    // count the view itself reports.
    auto expectFile = [&] {
        EXPECT_EQ(pdxtest::describeRecords(pdxtest::readRecords(table("顧客"))), pdxtest::describeRecords(model));
        EXPECT_EQ(view->rowCount(), int64_t(model.size()));
    };

    const std::vector<Value> changed{integer(1), text("山田次郎"), text("京都"), 1.5};
    // The edit leaves the record in its place, so the model replaces row 2 without sorting.
    ASSERT_NO_THROW(view->updateRow(2, changed));
    model[2] = changed;
    expectFile();
    EXPECT_EQ(view->value(2, 1), changed[1]);

    const std::vector<Value> added{integer(4), text("新しい人"), null, 10.0};
    int64_t at = -1;
    // insertRow returns the row where the record ended up, which in a keyed table depends on its
    // key and not on when it was added.
    ASSERT_NO_THROW(at = view->insertRow(added));
    EXPECT_EQ(at, 5);  // between keys 3 and 5
    model.insert(model.begin() + 5, added);
    expectFile();
    EXPECT_EQ(view->value(at, 1), added[1]);

    // a key change moves the row to its place
    const std::vector<Value> moved{integer(-100), text("O'Brien"), text("Tokyo"), 300.0};
    // Key -100 comes before the others, so row 8 leaves its place and becomes row 0. The model
    // does the same with an erase and an insert.
    ASSERT_NO_THROW(view->updateRow(8, moved));
    model.erase(model.begin() + 8);
    model.insert(model.begin(), moved);
    expectFile();
    EXPECT_EQ(view->value(0, 0), moved[0]);

    ASSERT_NO_THROW(view->deleteRow(0));
    model.erase(model.begin());
    expectFile();

    const auto before = pdxtest::snapshotFolder(dir_.path());
    // Four edits that must fail: a key another record holds, a name too long for its field, a
    // character the field cannot take, and a row past the end, which is reported like a record
    // that has changed.
    EXPECT_TRUE(contains(errorOf([&] { view->updateRow(0, {integer(2), text("x"), null, null}); }), "キー違反"));
    EXPECT_TRUE(contains(errorOf([&] {
                             view->insertRow({integer(9), text("長すぎる名前長すぎる名前"), null, null});
                         }),
                         "値がフィールドに合いません"));
    EXPECT_TRUE(contains(errorOf([&] {
                             view->updateRow(0, {integer(0), text("☃"), null, null});
                         }),
                         "値がフィールドに合いません"));
    EXPECT_TRUE(contains(errorOf([&] { view->updateRow(int64_t(model.size()), changed); }), "変更されています"));
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
    // The view must not have counted the refused insert or kept any trace of the failed edits.
    expectFile();

    auto orders = c.run("SELECT * FROM orders").rows;
    const std::vector<Value> order{integer(20), integer(1), sqltest::date(2025, 1, 1), null, 5.0, true, text("追加")};
    // The new record comes after the eight there were, at row 8, and is the last one in the file.
    EXPECT_EQ(orders->insertRow(order), 8);
    EXPECT_EQ(pdxtest::readRecords(table("orders")).back(), order);
    expectSound("顧客");
    expectSound("orders");
}

// A row is written only while the file still holds what the view read for it.
TEST_F(SqlChanges, AnEditAfterTheFileChangedUnderneathIsRefused) {
    // One round between two writers: the view has read the table, a second writer commits a
    // change, and then the view tries to edit its row 0.
    struct Case {
        const char* what;
        int rows;                                    // records in the table (1000 spans several blocks)
        enum { Update, Delete, InsertFirst } other;  // what the second writer does
        int64_t otherRow;                            // to which record
        bool refused;                                // the view's edit of row 0 is refused
        int64_t viewAt = 0;                          // else where the edited record is afterwards
        bool keyed = true;
    };
    // Record i starts with key i + 1. A new record with key 0 goes to the front of a keyed table
    // and pushes the view's record to 1. In an unkeyed table it goes to the end, record 1000, and
    // row 0 stays. Deleting record 0 there brings the next one into its place, which no longer
    // matches what the view read.
    const Case cases[] = {
        {"same record changed, one block", 100, Case::Update, 0, true},
        {"same record changed, several blocks", 1000, Case::Update, 0, true},
        {"the record deleted, the next one in its place", 1000, Case::Delete, 0, true},
        // A keyed record is found again by its key wherever it has moved.
        {"a record inserted before it", 1000, Case::InsertFirst, 0, false, 1},
        {"a record inserted before it, unkeyed", 1000, Case::InsertFirst, 1000, false, 0, false},
        {"the record before it deleted, unkeyed", 1000, Case::Delete, 0, true, 0, false},
        {"another record changed", 1000, Case::Update, 5, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        pdxtest::TempDir dir("optimistic");
        const fs::path db = makeNumbers(dir.path(), "t", k.rows, k.keyed);
        Connection c(dir.path());
        auto view = c.run("select * from t").rows;
        // The grid shows the first rows, then scrolls to the end.
        EXPECT_EQ(view->value(0, 0), Value(integer(1)));
        // Both reads come before the other writer's commit, so the view holds the old contents of
        // row 0 when it is asked to edit it.
        EXPECT_EQ(view->value(k.rows - 1, 0), Value(integer(k.rows)));
        {
            // The writer lives only in this block, so it has committed and is gone before the
            // view's edit begins.
            pdx::TableWriter other(db);
            if (k.other == Case::Delete) other.remove(k.otherRow);
            if (k.other == Case::InsertFirst) other.insert({integer(0), text("other"), integer(-1)});
            // The update keeps the record's key and changes only s and v, so finding the key again
            // is not enough; the contents must be compared.
            if (k.other == Case::Update)
                other.update(k.otherRow, {integer(k.otherRow + 1), text("other"), integer(-1)});
            other.commit();
        }
        // Read between the two edits: a refused edit must leave exactly this, and an accepted one
        // must keep its number of records.
        const auto afterOther = pdxtest::readRecords(db);
        const std::string error = errorOf([&] { view->updateRow(0, {integer(1), text("view"), integer(-2)}); });
        if (k.refused) {
            EXPECT_TRUE(contains(error, "変更されています")) << error;
            EXPECT_EQ(pdxtest::describeRecords(pdxtest::readRecords(db)), pdxtest::describeRecords(afterOther));
            // A delete rests on the same comparison as an update. Otherwise it would remove a
            // record the user has never seen.
            EXPECT_TRUE(contains(errorOf([&] { view->deleteRow(0); }), "変更されています"));
            EXPECT_EQ(pdxtest::readRecords(db).size(), afterOther.size());
        } else {
            EXPECT_EQ(error, "(no error)");
            const auto now = pdxtest::readRecords(db);
            // viewAt is where the record stands now, not where the view showed it. With key 0
            // inserted in front, the text must be at 1.
            EXPECT_EQ(now[size_t(k.viewAt)][1], Value(text("view")));
            EXPECT_EQ(now.size(), afterOther.size());
            EXPECT_EQ(now[size_t(k.otherRow)][1], Value(text("other"))) << "the other writer's change was lost";
        }
    }
}

// A table with secondary indexes this version does not maintain (text under a sort order it
// does not know): reading works, every change is
// refused in Japanese, and no file is touched.
TEST_F(SqlChanges, ReadOnlyTablesRefuseEdits) {
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/AREACODES.DB"), dir_.path());
    // Must come before the connection opens the table. The new name is one the engine does not
    // know, so it cannot tell how to order the text in the indexes.
    pdxtest::renameSortOrder(dir_.path(), "DBWINUS0", "DBWINXX0");
    // Taken after the rename, which changes files itself.
    const auto before = pdxtest::snapshotFolder(dir_.path());
    Connection c(dir_.path());
    auto view = c.run("SELECT * FROM AREACODES").rows;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->rowCount(), 370);
    EXPECT_FALSE(view->canModify());
    EXPECT_TRUE(contains(view->readOnlyReason(), "読み取り専用のテーブルです")) << view->readOnlyReason();
    // The reason must name the index file that stands in the way, so that the user can tell what
    // makes the table read-only.
    EXPECT_TRUE(contains(view->readOnlyReason(), "AREACODES.XG0")) << view->readOnlyReason();
    const std::vector<Value> row{text("999"), text("ZZ"), text("Nowhere")};
    // The list is built first, so all six edits are tried before the first message is checked.
    // Three go through the view and three through SQL, and both ways must give the same reason.
    for (const std::string& error :
         {errorOf([&] { view->updateRow(0, row); }), errorOf([&] { view->insertRow(row); }),
          errorOf([&] { view->deleteRow(0); }), errorOf(c, "UPDATE AREACODES SET State = 'ZZ' WHERE AC = '201'"),
          errorOf(c, "INSERT INTO AREACODES VALUES ('999', 'ZZ', 'Nowhere')"), errorOf(c, "DELETE FROM AREACODES")}) {
        EXPECT_TRUE(contains(error, "読み取り専用のテーブルです")) << error;
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
    // Reading through the same connection still works after the refusals, and area code 201 keeps
    // its state.
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT State FROM AREACODES WHERE AC = '201'").rows), "NJ");
}

TEST_F(SqlChanges, ErrorsAreJapaneseAndKeepTheirDetail) {
    sqltest::writeParadoxFixture(dir_.path());
    Connection c(dir_.path());
    // The parameters are the names passed along with the statement. Each of the parts must appear,
    // so a message has to say which table, column, key or parameter is meant.
    struct Case {
        const char* sql;
        std::vector<std::string> parameters;
        std::vector<std::string> parts;  // each must be in the message
    };
    // Some values are just out of reach: 4294967296 is 2 to the power 32, too large for a Long,
    // and 30 February does not exist. A parameter written as [番号] is reported as :番号.
    const Case cases[] = {
        {"SELECT * FROM 顧客なし", {}, {"テーブル 顧客なし が見つかりません"}},
        {"UPDATE nowhere SET a = 1", {}, {"テーブル nowhere が見つかりません"}},
        {"SELECT 住所 FROM 顧客", {}, {"列 住所 が見つかりません"}},
        {"SELECT o.missing FROM orders o", {}, {"列 o.missing が見つかりません"}},
        {"UPDATE orders SET missing = 1", {}, {"missing"}},
        {"SELECT * FORM orders", {}, {"\"FORM\" 付近に構文エラーがあります"}},
        {"SELECT id FROM 顧客 WHERE", {}, {"SQL 文が途中で終わっています"}},
        {"INSERT INTO 顧客 (id, name) VALUES (1, '二人目')", {}, {"キー違反", "1"}},
        {"UPDATE lines SET line_no = 2 WHERE order_no = 1 AND line_no = 1", {}, {"キー違反"}},
        {"INSERT INTO 顧客 (id, name) VALUES (50, 'ずっとずっと長い名前の人です')",
         {},
         {"値がフィールドに合いません", "name"}},
        {"UPDATE 顧客 SET city = '☃' WHERE id = 1", {}, {"値がフィールドに合いません", "city"}},
        {"UPDATE orders SET ordered = '2024-02-30'", {}, {"値がフィールドに合いません", "ordered"}},
        {"INSERT INTO orders (order_no) VALUES (4294967296)", {}, {"値がフィールドに合いません", "order_no"}},
        {"SELECT * FROM orders WHERE order_no = :n", {}, {"パラメータ", ":n", "値が指定されていません"}},
        {"SELECT * FROM orders WHERE order_no = ?", {}, {"パラメータ", "値が指定されていません"}},
        {"SELECT * FROM orders WHERE order_no = [番号]", {"番号"}, {"パラメータ", ":番号", "値が指定されていません"}},
        {"SELECT 1; SELECT 2", {}, {"SQL 文は 1 つだけ"}},
        {"   ", {}, {"SQL 文が空です"}},
        {"SELECT * FROM orders WHERE ordered = #2/30/2024#", {}, {"2/30/2024"}},
    };
    const auto before = pdxtest::snapshotFolder(dir_.path());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        const std::string error = errorOf(c, k.sql, k.parameters);
        // SQLite's own English wording must not come through, even next to the Japanese text. The
        // last test catches a statement that did not fail at all.
        EXPECT_FALSE(contains(error, "no such") || contains(error, "syntax error") || contains(error, "(no error)"))
            << error;
        for (const auto& part : k.parts) EXPECT_TRUE(contains(error, part)) << error;
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
}

// Big statements with their changes held in memory or mostly in scratch files (a budget of one
// page), against native SQLite running the same statements on the same rows.
class BigStatements : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        // The budget is set before a test opens its connection with this context. The same object
        // is handed to the connection, so the limit applies to its statements.
        context_->memoryBudget = GetParam();
        ASSERT_EQ(sqlite3_open(":memory:", &native_), SQLITE_OK);
    }
    // Runs even when SetUp failed. SQLite wants a handle closed after a failed open too, and
    // closing a null one does nothing.
    void TearDown() override { sqlite3_close(native_); }
    void nativeRun(const std::string& sql) {
        char* err = nullptr;
        // err stays null on success, and streaming a null char pointer is avoided by the empty
        // text.
        ASSERT_EQ(sqlite3_exec(native_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    }
    // (k, v) rows of the native table, in the order the Paradox table keeps them.
    std::vector<std::pair<int64_t, int64_t>> nativeRows(const std::string& name, bool keyed) {
        std::vector<std::pair<int64_t, int64_t>> out;
        sqlite3_stmt* st = nullptr;
        // An unkeyed Paradox table keeps insertion order, which rowid gives here. A keyed one is
        // ordered by k.
        const std::string sql = "SELECT k, v FROM " + name + (keyed ? " ORDER BY k" : " ORDER BY rowid");
        // EXPECT and not ASSERT, because the latter returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(sqlite3_prepare_v2(native_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)});
        sqlite3_finalize(st);
        return out;
    }
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to make two
        // listings comparable. Only names count here; contents are checked elsewhere.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::shared_ptr<pdx::EngineContext> context_ = std::make_shared<pdx::EngineContext>();
    sqlite3* native_ = nullptr;
    pdxtest::TempDir dir_{"bigstatements"};
};

TEST_P(BigStatements, AgreeWithNativeSqlite) {
    // SQLite checks a key as each row changes, so the moves go to ranges that are free at that
    // moment: keys below 1000 become 3001 to 3999. Key 9 shows how the steps connect: it becomes
    // 100009, is copied as 600009, and the last DELETE takes that copy. The table's name replaces
    // each {}.
    const std::vector<std::string> statements = {
        "UPDATE {} SET v = v + 1",
        "UPDATE {} SET k = k + 100000 WHERE k % 3 = 0",
        "DELETE FROM {} WHERE k % 5 = 1",
        "INSERT INTO {} SELECT k + 500000, s, v FROM {} WHERE k % 7 = 0",
        "UPDATE {} SET s = 'x', k = 4000 - k WHERE k < 1000",
        "DELETE FROM {} WHERE k > 600000",
    };
    for (bool keyed : {true, false}) {
        const std::string name = keyed ? "keyed" : "plain";
        SCOPED_TRACE(name);
        const fs::path db = makeNumbers(dir_.path(), name, 3000, keyed);
        nativeRun("CREATE TABLE " + name + "(k INTEGER" + (keyed ? " PRIMARY KEY" : "") + ", s TEXT, v INTEGER)");
        // Builds the same rows as makeNumbers, formula for formula. The two must be changed
        // together.
        nativeRun("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 3000) INSERT INTO " + name +
                  " SELECT k, 'r' || (k % 1000), 10 * k FROM n");
        // Listed once the table exists and before any statement runs. In the second round it
        // includes the first round's files.
        const auto files = folderContents();
        Connection c(dir_.path(), 0, context_);
        for (std::string sql : statements) {
            // Replaces one {} at a time until none is left; the INSERT has two. It ends because
            // the table names contain no braces.
            for (size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, name);
            SCOPED_TRACE(sql);
            nativeRun(sql);
            c.run(sql);
            // Compared after each statement, so the trace names the first one where the two
            // engines part.
            EXPECT_EQ(keysAndValues(db), nativeRows(name, keyed));
            EXPECT_EQ(folderContents(), files);  // no scratch file or journal stays behind
        }
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
        pdxtest::expectPxlibAgrees(db);
    }
}

// A key violation found when the statement's last records go in undoes all of it.
TEST_P(BigStatements, AFailureAtTheEndLeavesTheTableAsItWas) {
    const fs::path db = makeNumbers(dir_.path(), "t", 3000);
    const auto files = folderContents();
    const std::string before = pdxtest::readFile(db);
    Connection c(dir_.path(), 0, context_);
    // The UPDATE sends keys 1, 1001 and 2001 to the same key 1. The INSERT starts at 2991, which
    // exists; only from k = 11 on are its keys new.
    for (const char* sql : {"UPDATE t SET k = k % 1000, v = 0", "INSERT INTO t SELECT k + 2990, s, v FROM t"}) {
        const std::string error = errorOf(c, sql);
        EXPECT_TRUE(contains(error, "キー")) << sql << ": " << error;
    }
    // Compared with == inside EXPECT_TRUE, so a failure does not print two whole binary files.
    EXPECT_TRUE(pdxtest::readFile(db) == before);
    EXPECT_EQ(folderContents(), files);
}

// A blob larger than the budget goes to the .MB and back whole; one larger than a blob file
// holds is refused with its field and size, and nothing changes.
TEST_P(BigStatements, BlobsLargerThanTheBudget) {
    const fs::path db = dir_ / "b.DB";
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"b", FieldType::Binary, 10}}, options);
    Connection c(dir_.path(), 0, context_);
    // In SQLite's printf the precision repeats the character, giving 5000000 times q, and the
    // three letters after it make 5000003 bytes.
    c.run("INSERT INTO b VALUES (1, CAST(printf('%.*c', 5000000, 'q') || 'end' AS BLOB))");
    // substr counts from 1, so the tail starts with the last two q and ends with "end"; a blob cut
    // short or shifted would not match. The CAST is needed because SQLite never treats a text and
    // a blob as equal.
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT length(b), substr(b, 4999999) = CAST('qqend' AS BLOB) FROM b").rows),
              "5000003,1");
    pdxtest::expectPxlibAgrees(db);
    const auto files = folderContents();
    const std::string before = pdxtest::readFile(dir_ / "b.MB");
    // One byte over the limit, the smallest size that must be refused.
    const std::string size = std::to_string(pdx::maxBlobBytes() + 1);
    // zeroblob states a size without a long literal in the statement. The message must name the
    // field and repeat that size.
    const std::string error = errorOf(c, "INSERT INTO b VALUES (2, zeroblob(" + size + "))");
    EXPECT_TRUE(contains(error, "「b」") && contains(error, size)) << error;
    EXPECT_TRUE(pdxtest::readFile(dir_ / "b.MB") == before);
    EXPECT_EQ(folderContents(), files);
}

// Runs each test with 512 bytes and with 8 MiB. The names become 512Bytes and 8388608Bytes, as the
// framework allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Budgets, BigStatements, ::testing::Values(512, uint64_t(8) << 20),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
