// SELECTs over the paradox virtual tables, checked against the sqlite3 shell answering the same
// statements from a plain SQLite database that holds the same rows; key and rowid plans against
// full scans; the Jet forms through Connection::run.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "engine/error.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using pdxtest::CsvField;
using Cells = std::vector<std::vector<CsvField>>;

// Lays rows out one per line, so a failed comparison shows where two results part. NULL stands
// bare while text is put in quotes; without that, a NULL, an empty string and the text NULL could
// not be told apart in the compared strings.
std::string describeCells(const Cells& cells) {
    std::string out;
    for (const auto& row : cells) {
        out += "  ";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? " | " : "") + (row[i].null ? std::string("NULL") : "'" + row[i].text + "'");
        out += "\n";
    }
    // An empty result still gets visible text, so a mismatch against it does not print as a blank.
    return out.empty() ? "  (no rows)\n" : out;
}

// The table folder and the SQLite file are written once and shared by the tests of this suite,
// while each test gets its own connection. Sharing works because the TEST_F bodies only run
// SELECTs; a test that changes data needs a folder of its own, as the SqlDates test has.
class SqlEngine : public ::testing::Test {
protected:
    // dir_ has to be set first, since nativeFile() reads it. The SQLite file goes beside the
    // tables folder and not into it, so the folder given to the connection holds just the Paradox
    // tables.
    static void SetUpTestSuite() {
        dir_ = new pdxtest::TempDir("sqlengine");
        std::filesystem::create_directory(dir_->path() / "tables");
        sqltest::writeParadoxFixture(dir_->path() / "tables");
        sqltest::writeSqliteFixture(nativeFile());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, as it dereferences dir_.
    static std::filesystem::path nativeFile() { return dir_->path() / "native.db"; }

    void SetUp() override { connection_ = std::make_unique<pdx::sql::Connection>(dir_->path() / "tables"); }

    // Runs a statement through the engine and turns its result into the same cell form that the
    // shell's CSV is parsed into. A missing result set is an error here, whereas a result set with
    // zero rows is a valid answer and gives an empty list.
    Cells ours(const std::string& sql) {
        auto out = connection_->run(sql);
        if (!out.rows) throw std::runtime_error("no rows from: " + sql);
        return sqltest::csvCells(*out.rows);
    }
    // The ASSERT macros return from this function only, so a statement that throws is reported and
    // the caller's loop goes on with the next one. SCOPED_TRACE adds the statement to each failure
    // message.
    void expectAgreesWithShell(const std::string& sql) {
        SCOPED_TRACE(sql);
        Cells got, want;
        ASSERT_NO_THROW(got = ours(sql));
        ASSERT_NO_THROW(want = shell(sql));
        EXPECT_EQ(describeCells(got), describeCells(want)) << "left: ours, right: the sqlite3 shell";
    }
    // Answers the statement with the command-line program, reading the plain SQLite copy of the
    // rows. Anything on stderr counts as failure even with exit status 0, so a warning cannot pass
    // for an empty or partial answer. The row separator is given explicitly and does not depend on
    // the shell's default.
    static Cells shell(const std::string& sql) {
        auto r = pdxtest::runProgram("/usr/bin/sqlite3", {"-csv", "-newline", "\r\n", nativeFile().string(), sql});
        if (r.exitStatus != 0 || !r.err.empty()) throw std::runtime_error("sqlite3 shell: " + r.err);
        return pdxtest::parseCsv(r.out);
    }
    // The plan SQLite chose for the statement's paradox scans ("... VIRTUAL TABLE INDEX n:...").
    std::string plan(const std::string& sql) {
        // The statement is prepared on the raw handle and not through Connection::run, so it must
        // be SQL that SQLite parses itself, without Jet forms.
        sqlite3_stmt* st = nullptr;
        std::string out;
        // A failed prepare leaves st null, so there is nothing to finalize on this path. The
        // message is returned as the plan and then shows up in the text of the failed expectation.
        if (sqlite3_prepare_v2(connection_->handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) !=
            SQLITE_OK)
            return "error: " + std::string(sqlite3_errmsg(connection_->handle()));
        // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the columns before it are node
        // numbers and an unused one.
        while (sqlite3_step(st) == SQLITE_ROW)
            out += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string("\n");
        sqlite3_finalize(st);
        return out;
    }

    // Static because the suite-level set-up and tear-down have no test object. The suite owns it
    // through a raw pointer and deletes it in TearDownTestSuite.
    static pdxtest::TempDir* dir_;
    std::unique_ptr<pdx::sql::Connection> connection_;
};

pdxtest::TempDir* SqlEngine::dir_ = nullptr;

TEST_F(SqlEngine, SelectsAgreeWithTheSqliteShell) {
    // Rows are compared in order, so a statement here that can give several rows carries an ORDER
    // BY. The ones without it give a single row: the self join on ordered finds only orders 1 and
    // 8, both of 2024-01-05, and the LEFT JOIN with c.id IS NULL finds only order 6, whose cust 99
    // has no customer. The typeof statements at the end check storage classes, which the printed
    // text alone would not show for every value.
    const char* statements[] = {
        // every value of every table, as the virtual table gives it
        "SELECT * FROM 顧客 ORDER BY id",
        "SELECT * FROM orders ORDER BY order_no",
        "SELECT * FROM lines ORDER BY order_no, line_no",
        // WHERE on text, numbers, logical, NULL
        "SELECT id, name FROM 顧客 WHERE city = '東京' ORDER BY id",
        "SELECT id FROM 顧客 WHERE credit > 1000 AND credit < 100000 ORDER BY id",
        "SELECT id FROM 顧客 WHERE city IS NULL OR credit IS NULL ORDER BY id",
        "SELECT id, coalesce(city, '-'), ifnull(credit, 0) FROM 顧客 ORDER BY city, id",
        "SELECT count(*), count(city), count(credit), count(DISTINCT city) FROM 顧客",
        "SELECT order_no FROM orders WHERE paid ORDER BY order_no",
        "SELECT order_no FROM orders WHERE NOT paid ORDER BY order_no",
        "SELECT order_no, paid IS NULL FROM orders ORDER BY order_no",
        "SELECT order_no FROM orders WHERE amount <> 1200.5 ORDER BY order_no",
        // LIKE, text functions on code page 932 text
        "SELECT id FROM 顧客 WHERE name LIKE '山%' OR name LIKE '%花子' ORDER BY id",
        "SELECT id FROM 顧客 WHERE city LIKE 'O%' ORDER BY id",
        "SELECT order_no FROM orders WHERE note LIKE '%至急%' ORDER BY order_no",
        "SELECT id, length(name), substr(name, 2, 2), upper(city), instr(name, '「') FROM 顧客 ORDER BY id",
        "SELECT order_no, length(note), substr(note, 1, 6) FROM orders ORDER BY order_no",
        "SELECT id FROM 顧客 WHERE name GLOB '*[ﾃｽ]*' ORDER BY id",
        // dates and times as ISO text
        "SELECT order_no, ordered, at FROM orders WHERE ordered >= '2024-02-01' ORDER BY ordered, order_no",
        "SELECT order_no FROM orders WHERE ordered BETWEEN '2024-01-01' AND '2024-01-31' ORDER BY order_no",
        "SELECT order_no FROM orders WHERE at < '12:00:00' ORDER BY at",
        "SELECT strftime('%Y-%m', ordered) AS m, count(*) FROM orders GROUP BY m ORDER BY m",
        "SELECT order_no, date(ordered, '+1 month'), julianday(ordered) - julianday('2024-01-01') FROM orders ORDER BY "
        "order_no",
        "SELECT min(ordered), max(ordered), min(at), max(at) FROM orders",
        // aggregates, GROUP BY / HAVING
        "SELECT cust, count(*), round(sum(amount), 2), min(amount), max(amount) FROM orders GROUP BY cust ORDER BY "
        "cust",
        "SELECT cust, count(*) FROM orders GROUP BY cust HAVING count(*) > 1 ORDER BY cust",
        "SELECT round(avg(amount), 4), round(total(amount), 2), sum(paid), count(note) FROM orders",
        "SELECT item, sum(qty), count(*), round(sum(qty * price), 2) FROM lines GROUP BY item HAVING sum(qty) >= 5 "
        "ORDER BY item",
        "SELECT order_no, group_concat(item, '/') FROM (SELECT * FROM lines ORDER BY order_no, line_no) GROUP BY "
        "order_no ORDER BY order_no",
        // ORDER BY, DISTINCT, LIMIT
        "SELECT name FROM 顧客 ORDER BY name",
        "SELECT id, credit FROM 顧客 ORDER BY credit DESC, id",
        "SELECT DISTINCT city FROM 顧客 ORDER BY city",
        "SELECT DISTINCT item, price FROM lines ORDER BY item",
        "SELECT order_no FROM orders ORDER BY amount DESC LIMIT 3 OFFSET 1",
        // joins
        "SELECT o.order_no, c.name, o.amount FROM orders o JOIN 顧客 c ON c.id = o.cust ORDER BY o.order_no",
        "SELECT c.id, count(o.order_no) FROM 顧客 c LEFT JOIN orders o ON o.cust = c.id GROUP BY c.id ORDER BY c.id",
        "SELECT o.order_no, l.line_no, l.item FROM orders o JOIN lines l ON l.order_no = o.order_no ORDER BY 1, 2",
        "SELECT c.name, l.item, l.qty FROM 顧客 c JOIN orders o ON o.cust = c.id JOIN lines l ON l.order_no = "
        "o.order_no "
        "WHERE l.qty > 2 ORDER BY c.name, l.item",
        "SELECT a.order_no, b.order_no FROM orders a JOIN orders b ON a.ordered = b.ordered AND a.order_no < "
        "b.order_no",
        "SELECT o.order_no FROM orders o LEFT JOIN 顧客 c ON c.id = o.cust WHERE c.id IS NULL",
        // subqueries
        "SELECT id FROM 顧客 WHERE id IN (SELECT cust FROM orders WHERE paid) ORDER BY id",
        "SELECT id FROM 顧客 c WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.cust = c.id) ORDER BY id",
        "SELECT order_no, (SELECT name FROM 顧客 WHERE id = cust) FROM orders ORDER BY order_no",
        "SELECT order_no FROM orders WHERE amount > (SELECT avg(amount) FROM orders) ORDER BY order_no",
        "SELECT order_no, (SELECT count(*) FROM lines l WHERE l.order_no = o.order_no) FROM orders o ORDER BY order_no",
        "WITH big AS (SELECT cust, sum(amount) s FROM orders GROUP BY cust) SELECT c.name, round(b.s, 2) FROM big b "
        "JOIN 顧客 c "
        "ON c.id = b.cust ORDER BY b.s DESC",
        // compound selects
        "SELECT city FROM 顧客 UNION SELECT item FROM lines ORDER BY 1",
        "SELECT cust FROM orders UNION ALL SELECT id FROM 顧客 ORDER BY 1",
        "SELECT id FROM 顧客 EXCEPT SELECT cust FROM orders ORDER BY 1",
        "SELECT id FROM 顧客 INTERSECT SELECT cust FROM orders ORDER BY 1",
        // window functions and CASE
        "SELECT order_no, row_number() OVER (PARTITION BY cust ORDER BY ordered, order_no) FROM orders ORDER BY "
        "order_no",
        "SELECT id, CASE WHEN credit IS NULL THEN 'none' WHEN credit < 0 THEN 'minus' ELSE 'plus' END FROM 顧客 ORDER "
        "BY id",
        "SELECT typeof(id), typeof(name), typeof(credit), typeof(city) FROM 顧客 WHERE id = 0",
        "SELECT typeof(ordered), typeof(at), typeof(amount), typeof(paid), typeof(note) FROM orders WHERE order_no = 1",
    };
    // One connection answers the whole list in turn, so a statement must also leave it fit for the
    // next.
    for (const char* sql : statements) expectAgreesWithShell(sql);
}

// Constraints on the first key field and on the rowid are planned as narrowed scans; the rows
// must be those a full scan finds. `scan` hides the column from the planner.
TEST_F(SqlEngine, KeyAndRowidPlansFindTheRowsOfAFullScan) {
    // Two spellings of one question: indexed leaves the column bare so the planner can use it,
    // scan wraps it in an expression that cannot be handed to the virtual table as a constraint on
    // that column.
    struct Case {
        const char* indexed;
        const char* scan;
    };
    // The constants probe the edges of a key lookup: 4 is a gap between ids 3 and 5, 2.5 can equal
    // no integer key but still bounds a range, 1e10 and 3000000000 lie beyond 32 bits, and id > 6
    // AND id < 2 is an empty range. For text constants the scan form uses CAST, not + 0: a sum has
    // no affinity, so id + 0 = '5' would compare a number with text and never match, while CAST
    // keeps INTEGER affinity and '5' is converted. In lines the first key field alone is not
    // unique: order_no = 3 must give three rows, order_no = 5 none.
    const Case keyCases[] = {
        {"SELECT * FROM 顧客 WHERE id = 5", "SELECT * FROM 顧客 WHERE id + 0 = 5"},
        {"SELECT * FROM 顧客 WHERE id = -3", "SELECT * FROM 顧客 WHERE id + 0 = -3"},
        {"SELECT * FROM 顧客 WHERE id = 0", "SELECT * FROM 顧客 WHERE id + 0 = 0"},
        {"SELECT * FROM 顧客 WHERE id = 4", "SELECT * FROM 顧客 WHERE id + 0 = 4"},
        {"SELECT * FROM 顧客 WHERE id = 5.0", "SELECT * FROM 顧客 WHERE id + 0 = 5.0"},
        {"SELECT * FROM 顧客 WHERE id = 2.5", "SELECT * FROM 顧客 WHERE id + 0 = 2.5"},
        {"SELECT * FROM 顧客 WHERE id = '5'", "SELECT * FROM 顧客 WHERE CAST(id AS INTEGER) = '5'"},
        {"SELECT * FROM 顧客 WHERE id = 1e10", "SELECT * FROM 顧客 WHERE id + 0 = 1e10"},
        {"SELECT * FROM 顧客 WHERE id = NULL", "SELECT * FROM 顧客 WHERE id + 0 = NULL"},
        {"SELECT * FROM 顧客 WHERE id > 2", "SELECT * FROM 顧客 WHERE id + 0 > 2"},
        {"SELECT * FROM 顧客 WHERE id >= 2", "SELECT * FROM 顧客 WHERE id + 0 >= 2"},
        {"SELECT * FROM 顧客 WHERE id < 1", "SELECT * FROM 顧客 WHERE id + 0 < 1"},
        {"SELECT * FROM 顧客 WHERE id <= -3", "SELECT * FROM 顧客 WHERE id + 0 <= -3"},
        {"SELECT * FROM 顧客 WHERE id > -10 AND id < 4", "SELECT * FROM 顧客 WHERE id + 0 > -10 AND id + 0 < 4"},
        {"SELECT * FROM 顧客 WHERE id BETWEEN 1 AND 5", "SELECT * FROM 顧客 WHERE id + 0 BETWEEN 1 AND 5"},
        {"SELECT * FROM 顧客 WHERE id > 2.5", "SELECT * FROM 顧客 WHERE id + 0 > 2.5"},
        {"SELECT * FROM 顧客 WHERE id < 2.5", "SELECT * FROM 顧客 WHERE id + 0 < 2.5"},
        {"SELECT * FROM 顧客 WHERE id >= 5 AND id <= 5", "SELECT * FROM 顧客 WHERE id + 0 >= 5 AND id + 0 <= 5"},
        {"SELECT * FROM 顧客 WHERE id > 6 AND id < 2", "SELECT * FROM 顧客 WHERE id + 0 > 6 AND id + 0 < 2"},
        {"SELECT * FROM 顧客 WHERE id < 3000000000", "SELECT * FROM 顧客 WHERE id + 0 < 3000000000"},
        {"SELECT * FROM 顧客 WHERE id > -3000000000", "SELECT * FROM 顧客 WHERE id + 0 > -3000000000"},
        {"SELECT * FROM 顧客 WHERE id > '2'", "SELECT * FROM 顧客 WHERE CAST(id AS INTEGER) > '2'"},
        {"SELECT * FROM lines WHERE order_no = 3", "SELECT * FROM lines WHERE order_no + 0 = 3"},
        {"SELECT * FROM lines WHERE order_no = 3 AND line_no = 2",
         "SELECT * FROM lines WHERE order_no + 0 = 3 AND line_no + 0 = 2"},
        {"SELECT * FROM lines WHERE order_no > 1 AND order_no <= 4",
         "SELECT * FROM lines WHERE order_no + 0 > 1 AND order_no + 0 <= 4"},
        {"SELECT * FROM lines WHERE order_no = 5", "SELECT * FROM lines WHERE order_no + 0 = 5"},
        {"SELECT * FROM lines WHERE order_no IN (1, 4, 8)", "SELECT * FROM lines WHERE order_no + 0 IN (1, 4, 8)"},
        {"SELECT o.order_no, l.line_no FROM orders o JOIN lines l ON l.order_no = o.order_no",
         "SELECT o.order_no, l.line_no FROM orders o JOIN lines l ON l.order_no + 0 = o.order_no"},
    };
    // The eight rows of 顧客 have rowids 0 to 7, so 0 and 7 are the ends and -1 and 8 fall just
    // outside. The table orders has no key fields, which shows that a rowid lookup does not need
    // one. In the join the nine lines have rowids 0 to 8, so each order_no from 1 to 8 picks one
    // line; order 1 gets rowid 1, the second line.
    const Case rowidCases[] = {
        {"SELECT * FROM 顧客 WHERE rowid = 0", "SELECT * FROM 顧客 WHERE rowid + 0 = 0"},
        {"SELECT * FROM 顧客 WHERE rowid = 7", "SELECT * FROM 顧客 WHERE rowid + 0 = 7"},
        {"SELECT * FROM 顧客 WHERE rowid = 8", "SELECT * FROM 顧客 WHERE rowid + 0 = 8"},
        {"SELECT * FROM 顧客 WHERE rowid = -1", "SELECT * FROM 顧客 WHERE rowid + 0 = -1"},
        {"SELECT * FROM 顧客 WHERE rowid = 3.0", "SELECT * FROM 顧客 WHERE rowid + 0 = 3.0"},
        {"SELECT * FROM 顧客 WHERE rowid = 3.5", "SELECT * FROM 顧客 WHERE rowid + 0 = 3.5"},
        {"SELECT * FROM 顧客 WHERE rowid = '3'", "SELECT * FROM 顧客 WHERE CAST(rowid AS INTEGER) = '3'"},
        {"SELECT * FROM orders WHERE rowid = 4", "SELECT * FROM orders WHERE rowid + 0 = 4"},
        {"SELECT o.order_no, l.item FROM orders o JOIN lines l ON l.rowid = o.order_no",
         "SELECT o.order_no, l.item FROM orders o JOIN lines l ON l.rowid + 0 = o.order_no"},
    };
    // Checks the plans before the rows. If both forms were planned alike, equal rows would prove
    // nothing about the narrowed scan.
    auto run = [&](const Case& c, bool againstShell) {
        SCOPED_TRACE(c.indexed);
        // In the plan text the number after INDEX is the one the virtual table chose; 0 is the
        // full scan, and a number starting with 1 to 9 is a narrowed one.
        static const std::regex narrowed("INDEX [1-9]");
        EXPECT_FALSE(std::regex_search(plan(c.scan), narrowed)) << "the scan form is no full scan:\n" << plan(c.scan);
        EXPECT_TRUE(std::regex_search(plan(c.indexed), narrowed)) << "not planned on the key or rowid:\n"
                                                                  << plan(c.indexed);
        Cells indexed, scan;
        ASSERT_NO_THROW(indexed = ours(c.indexed));
        ASSERT_NO_THROW(scan = ours(c.scan));
        EXPECT_EQ(describeCells(indexed), describeCells(scan)) << "left: narrowed, right: full scan";
        // These statements have no ORDER BY, so agreement with the shell also needs the narrowed
        // scan to deliver rows in key order. The fixture lists its rows in that order and the
        // plain SQLite tables hold them as inserted.
        if (againstShell) {
            EXPECT_EQ(describeCells(indexed), describeCells(shell(c.indexed)))
                << "left: ours, right: the sqlite3 shell";
        }
    };
    for (const auto& c : keyCases) run(c, true);
    for (const auto& c : rowidCases) run(c, false);  // the shell's rowids start at 1, ours at 0
}

// Comparisons of number fields with constants are tested by the table's cursor, not by
// SQLite; the rows must be the ones SQLite's own comparison picks.
TEST_F(SqlEngine, NumberComparisonsTestedByTheCursorAgreeWithSqlite) {
    const char* statements[] = {
        "SELECT order_no FROM orders WHERE amount > 300",
        "SELECT order_no FROM orders WHERE amount >= 300",
        "SELECT order_no FROM orders WHERE amount = 1200.5",
        "SELECT order_no FROM orders WHERE amount < 0",
        "SELECT order_no FROM orders WHERE amount <= 0.1",
        "SELECT order_no FROM orders WHERE amount > -100 AND amount < 1000",
        "SELECT order_no FROM orders WHERE amount = 300 OR amount = 45.75",
        "SELECT order_no FROM orders WHERE cust = 1.0",
        "SELECT order_no FROM orders WHERE cust = 1.5",
        "SELECT order_no FROM orders WHERE cust > 2.5",
        "SELECT order_no FROM orders WHERE cust < 9223372036854775807",
        "SELECT order_no FROM orders WHERE cust > -9223372036854775807",
        "SELECT order_no FROM orders WHERE amount > 1e308",
        "SELECT order_no FROM orders WHERE amount IS NOT NULL AND cust <= 2",
        "SELECT count(*) FROM orders WHERE amount > 100",
        "SELECT count(*) FROM lines WHERE qty >= 2 AND price < 250",
        "SELECT line_no FROM lines WHERE order_no = 3 AND qty > 1",
    };
    for (const char* sql : statements) expectAgreesWithShell(sql);
}

// The rowid is the record's position in table order.
TEST_F(SqlEngine, RowidIsThePositionInTableOrder) {
    // For a keyed table the position follows the key, so the negative id -3 comes first at rowid
    // 0. Rowid 7 holds id 7 only because the missing id 4 makes up for the two ids below 1.
    EXPECT_EQ(sqltest::rowsText(*connection_->run("SELECT rowid, id FROM 顧客 WHERE rowid IN (0, 1, 7)").rows),
              "0,-3;1,0;7,7");
    EXPECT_EQ(sqltest::rowsText(*connection_->run("SELECT rowid, order_no FROM orders WHERE rowid = 4").rows), "4,5");
}

// Jet forms have no shell to agree with; their results are written out.
TEST_F(SqlEngine, JetFormsRunOnTheTables) {
    struct Case {
        const char* sql;
        const char* rows;
    };
    // Expected rows are in rowsText form, with commas between fields and semicolons between rows.
    // TOP 25 PERCENT of eight orders is two rows. #1/5/2024# is read month first, as 5 January,
    // which matches orders 1 and 8. In the TOP 2 subquery the largest amounts belong to cust 5 and
    // then cust 1; orders 1 and 8 tie at 1200.5, but both are cust 1, so the tie cannot change the
    // answer. paid = True counts four and paid = False two, because the two NULLs match neither.
    const Case cases[] = {
        {"SELECT TOP 2 id FROM 顧客 ORDER BY id DESC", "7;6"},
        {"SELECT TOP 1 [name], [city] FROM [顧客] WHERE [id] = 1", "山田太郎,東京"},
        {"SELECT id FROM 顧客 WHERE id IN (SELECT TOP 2 cust FROM orders ORDER BY amount DESC) ORDER BY id", "1;5"},
        {"SELECT TOP 25 PERCENT order_no FROM orders ORDER BY order_no", "1;2"},
        {"SELECT order_no FROM orders WHERE ordered = #1/5/2024# ORDER BY order_no", "1;8"},
        {"SELECT count(*) FROM orders WHERE ordered >= #2024-02-01# AND ordered < #3/1/2024#", "2"},
        {"SELECT name & '様' FROM 顧客 WHERE id = 2", "佐藤花子様"},
        {"SELECT [name] & ' (' & [city] & ')' FROM 顧客 WHERE id = 6", "田中「二」 (名古屋)"},
        {"SELECT order_no, IIF(paid, 'yes', 'no') FROM orders WHERE order_no IN (1, 2) ORDER BY order_no",
         "1,yes;2,no"},
        {"SELECT UCASE(city), LCASE(city) FROM 顧客 WHERE id IN (3, 7) ORDER BY id", "OSAKA,osaka;TOKYO,tokyo"},
        {"SELECT MID(name, 3, 2), LEFT(name, 2), RIGHT(name, 2), LEN(name) FROM 顧客 WHERE id = -3",
         "一郎,髙橋,一郎,4"},
        {"SELECT count(*) FROM orders WHERE paid = True", "4"},
        {"SELECT count(*) FROM orders WHERE paid = False", "2"},
        {"SELECT DISTINCTROW cust FROM orders WHERE cust < 3 ORDER BY cust", "1;2"},
        {"SELECT order_no Mod 3, order_no \\ 3 FROM orders WHERE order_no = 8", "2,2"},
        {"SELECT NZ(city, '未設定') FROM 顧客 WHERE id = 0", "未設定"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        pdx::sql::Outcome out;
        ASSERT_NO_THROW(out = connection_->run(c.sql));
        // Guards the dereference below; unlike in expectAgreesWithShell, a failure here ends the
        // whole test.
        ASSERT_TRUE(out.rows);
        EXPECT_EQ(sqltest::rowsText(*out.rows), c.rows);
    }
}

// Date, Time and Timestamp fields take part in Jet's date arithmetic as #...# literals do, and
// what it gives goes back into such fields.
TEST(SqlDates, FieldsAddDaysAndCountThemAsInJet) {
    // Works in a folder of its own because it creates and updates a table.
    pdxtest::TempDir dir("sqldates");
    pdx::sql::Connection c(dir.path());
    c.run("CREATE TABLE 予定 (id INT, d DATE, t TIME, ts TIMESTAMP, ts2 TIMESTAMP)");
    // Row 2 is NULL in every date and time field, for the case that checks that arithmetic on NULL
    // stays NULL.
    c.run(
        "INSERT INTO 予定 VALUES (1, #2/28/2024#, #9:30#, #1/1/2024 06:00#, #1/2/2024 18:00#), "
        "(2, NULL, NULL, NULL, NULL)");
    // A whole number is days and a fraction is part of a day. 2024 is a leap year, so 28 February
    // plus 1 is the 29th and plus 2 is 1 March; it is day 59 of the year, so minus 59 gives 31
    // December 2023. For times, 9:30 less 9:00 is 30 of 1440 minutes, or 0.0208333. From 1 January
    // 06:00 to 2 January 18:00 is 1.5 days, and d - ts is 58 days less six hours, 57.75.
    const struct {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT d + 1, d + 2, d - 59, 1 + d FROM 予定 WHERE id = 1", "2024-02-29,2024-03-01,2023-12-31,2024-02-29"},
        {"SELECT t + 0.5, t - #9:00#, ts + 1, ts - 0.25 FROM 予定 WHERE id = 1",
         "21:30:00,0.0208333333333333,2024-01-02 06:00:00,2024-01-01 00:00:00"},
        {"SELECT ts2 - ts, d - #1/1/2024#, #3/1/2024# - d, d - ts FROM 予定 WHERE id = 1", "1.5,58,2,57.75"},
        {"SELECT d + 1 IS NULL, ts - ts2 IS NULL, t + 1 IS NULL FROM 予定 WHERE id = 2", "1,1,1"},
        {"SELECT id FROM 予定 WHERE d + 1 = #2/29/2024#", "1"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.sql);
        pdx::sql::Outcome out;
        ASSERT_NO_THROW(out = c.run(cs.sql));
        EXPECT_EQ(sqltest::rowsText(*out.rows), cs.rows);
    }
    // The sums must be stored as field values again: 0.25 moves 9:30 on by six hours to 15:30, and
    // 0.5 moves 06:00 to 18:00. The SELECT afterwards reads them back from the table.
    c.run("UPDATE 予定 SET d = d + 1, ts = ts + 0.5, t = t + 0.25 WHERE id = 1");
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT d, t, ts FROM 予定 WHERE id = 1").rows),
              "2024-02-29,15:30:00,2024-01-01 18:00:00");
}

// `select * from T` opens the table itself; its values are the engine's, dates included.
TEST_F(SqlEngine, WholeTableViewGivesTheTableInTableOrder) {
    // Lower case, a quoted name and a closing semicolon must still be recognized as the
    // whole-table form.
    auto out = connection_->run("select * from \"orders\";");
    ASSERT_TRUE(out.rows);
    EXPECT_EQ(out.rows->rowCount(), 8);
    // An ASSERT, since the next line indexes into the columns.
    ASSERT_EQ(out.rows->columns().size(), 7u);
    EXPECT_EQ(out.rows->columns()[2].declaredType, "DATE");
    // Values here are compared as typed engine values and not as text. Rows and columns count from
    // 0: row 6 is order 7, whose time has 250 milliseconds, and row 4 is order 5, whose date is
    // NULL.
    EXPECT_EQ(out.rows->value(0, 2), sqltest::date(2024, 1, 5));
    EXPECT_EQ(out.rows->value(6, 3), sqltest::timeOfDay(8, 0, 0, 250));
    EXPECT_EQ(out.rows->value(4, 2), pdx::Value{});
    // LIMIT -1 means no limit in SQLite, so the second statement gives the full table sorted by
    // id. Equal text shows that the plain form already delivers a keyed table in key order.
    auto keyed = connection_->run("SELECT * FROM 顧客");
    EXPECT_EQ(sqltest::rowsText(*keyed.rows),
              sqltest::rowsText(*connection_->run("SELECT * FROM 顧客 ORDER BY id LIMIT -1").rows));
}

}  // namespace
