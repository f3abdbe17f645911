// DDL through a Connection on a temporary folder, read back with the engine's own reader.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/connection.h"
#include "engine/sql/ddl.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/value_text.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::sql::Connection;
using pdx::sql::SqlError;

// Picks the types whose size byte is worth printing, because only there does it vary with the
// statement. For BCD the byte carries the decimals, so DECIMAL(10,2) prints as "BCD 2". For a blob
// type it is the width of the field in the record. A Long or a Date prints as its type name alone.
bool showsSize(pdx::FieldType t) {
    return t == pdx::FieldType::Alpha || t == pdx::FieldType::Bytes || t == pdx::FieldType::Bcd || pdx::isBlobType(t);
}

// "a Alpha 10, b Long; key 1"
std::string schemaText(const pdx::Schema& s) {
    // An empty string doubles as the mark of the first field, so the separator comes only from the
    // second one on. The key count is added even when it is 0, so an expected text also says that
    // a table is unkeyed.
    std::string out;
    for (const auto& f : s.fields) {
        if (!out.empty()) out += ", ";
        out += f.name + " " + pdx::fieldTypeName(f.type);
        if (showsSize(f.type)) out += " " + std::to_string(f.sizeByte);
    }
    return out + "; key " + std::to_string(s.keyFieldCount);
}

// Looks the file up in the folder's catalog rather than adding ".DB" to the name, so it also
// serves tables whose file ends in ".db". The path is returned by value and does not depend on the
// local catalog.
fs::path tablePath(const fs::path& folder, const std::string& name) {
    const auto catalog = pdx::listTables(folder);
    const auto* entry = pdx::findTable(catalog, name);
    // A missing table is a std::runtime_error and not an SqlError, so it cannot be mistaken for a
    // refusal by the engine. Tests that expect a table to be absent use stateOf, which answers
    // "none" instead.
    if (!entry) throw std::runtime_error("no table " + name);
    return entry->path;
}

// Opens the table anew from its file at each call. What is compared is therefore what the
// statement left on disk, not what the Connection under test remembers of it.
std::string schemaOf(const fs::path& folder, const std::string& name) {
    return schemaText(pdx::Table(tablePath(folder, name)).schema());
}

// dumpText gives no text for a null value. The word NULL stands in for it, so that a null field
// differs from an empty text in the expected strings.
std::string valueText(const pdx::Value& v) {
    return pdxtest::dumpText(v).value_or("NULL");
}

// Rows joined by ';', values by ','.
std::string recordsText(const pdxtest::Records& records) {
    // The row separator depends on the text so far being non-empty, the value separator on the
    // index. Two records (1, null) and (2, x) give "1,NULL;2,x", and no records give an empty
    // string.
    std::string out;
    for (const auto& r : records) {
        if (!out.empty()) out += ";";
        for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + valueText(r[i]);
    }
    return out;
}

// Reads through the test support's reader and not through SQL, in the order the reader gives. For
// a keyed table the expected strings are thus in key order, whatever the order of the inserts.
std::string recordsOf(const fs::path& folder, const std::string& name) {
    return recordsText(pdxtest::readRecords(tablePath(folder, name)));
}

// Gives the rows of a SELECT in the same form as recordsText, so both can be compared with the
// same kind of literal. The statement has to be one that returns rows, since out.rows is used
// without a check.
std::string query(Connection& conn, const std::string& sql) {
    auto out = conn.run(sql);
    std::string text;
    for (int64_t r = 0; r < out.rows->rowCount(); ++r) {
        if (r) text += ";";
        for (size_t c = 0; c < out.rows->columns().size(); ++c)
            text += (c ? "," : "") + valueText(out.rows->value(r, int(c)));
    }
    return text;
}

// A sorted set takes the order of the directory listing out of the comparison. Names keep their
// case, and since tests compare the whole set, a journal or temporary file left behind makes them
// fail as surely as a missing file.
std::set<std::string> fileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Stops at the first statement that throws, and the exception passes to the caller. Results are
// dropped, so it suits set-up and not statements whose rows or change count matter.
void runAll(Connection& conn, const std::vector<std::string>& statements) {
    for (const auto& s : statements) conn.run(s);
}

// -----------------------------------------------------------------------------------------

struct CreateCase {
    std::string sql;
    // Used both as the name to look up and as the exact stem of the file, so its case and spaces
    // count: "Order Lines" must give "Order Lines.DB".
    std::string table;
    // Expected fields and key count, in the form schemaText writes.
    std::string schema;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in its output. Without it the struct would be printed as raw bytes.
void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.sql;
}

class CreateTable : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateTable, GivesTheSchema) {
    pdxtest::TempDir dir("ddl");
    // Each case has a folder of its own, which is why nearly all of them can call their table t.
    Connection conn(dir.path());
    conn.run(GetParam().sql);
    EXPECT_EQ(schemaOf(dir.path(), GetParam().table), GetParam().schema);
    EXPECT_TRUE(fs::exists(dir / (GetParam().table + ".DB")));
    // No code page was asked for, neither by the connection nor by the statement, and the table
    // must then read as 932. Text sizes elsewhere in these tests are counted in bytes of that code
    // page.
    EXPECT_EQ(pdx::Table(dir / (GetParam().table + ".DB")).codePage(), 932);
    // The connection that ran the CREATE must list the new table itself, without being opened
    // again.
    const auto names = conn.tableNames();
    EXPECT_NE(std::find(names.begin(), names.end(), GetParam().table), names.end());
}

// A text type without a size gets 255, the most an Alpha field holds. A Paradox blob field has 10
// bytes of reference besides the text kept in the record, so MEMO(30) gives 40 and a bare MEMO 20,
// while the binary kinds get the bare 10. DECIMAL keeps only its decimals: (10,2) gives "BCD 2".
// The key count is 1 for a column marked PRIMARY KEY and 2 for the constraint over two columns.
INSTANTIATE_TEST_SUITE_P(
    Statements, CreateTable,
    testing::Values(
        CreateCase{"CREATE TABLE t (a TEXT(10), b CHAR(3), c VARCHAR, d ALPHANUMERIC, e STRING)", "t",
                   "a Alpha 10, b Alpha 3, c Alpha 255, d Alpha 255, e Alpha 255; key 0"},
        CreateCase{"create table t (a memo, b LongText, c NOTE, d MEMO(30))", "t",
                   "a Memo 20, b Memo 20, c Memo 20, d Memo 40; key 0"},
        CreateCase{"CREATE TABLE t (a BYTE, b SMALLINT, c SHORT, d INT, e INTEGER, f LONG)", "t",
                   "a Short, b Short, c Short, d Long, e Long, f Long; key 0"},
        CreateCase{"CREATE TABLE t (a REAL, b SINGLE, c DOUBLE, d FLOAT, e NUMBER, f NUMERIC, g DOUBLE PRECISION)", "t",
                   "a Number, b Number, c Number, d Number, e Number, f Number, g Number; key 0"},
        CreateCase{"CREATE TABLE t (a DECIMAL(10,2), b NUMERIC(8, 3), c DECIMAL, d CURRENCY, e MONEY)", "t",
                   "a BCD 2, b BCD 3, c BCD 0, d Currency, e Currency; key 0"},
        CreateCase{"CREATE TABLE t (a DATE, b TIME, c DATETIME, d TIMESTAMP)", "t",
                   "a Date, b Time, c Timestamp, d Timestamp; key 0"},
        CreateCase{"CREATE TABLE t (a BIT, b LOGICAL, c YESNO, d BOOLEAN)", "t",
                   "a Logical, b Logical, c Logical, d Logical; key 0"},
        CreateCase{"CREATE TABLE t (a COUNTER, b TEXT)", "t", "a AutoIncrement, b Alpha 255; key 0"},
        CreateCase{"CREATE TABLE t (a AUTOINCREMENT PRIMARY KEY, b TEXT)", "t", "a AutoIncrement, b Alpha 255; key 1"},
        CreateCase{"CREATE TABLE t (a LONGBINARY, b OLEOBJECT, c IMAGE, d BINARY(16), e VARBINARY)", "t",
                   "a Binary 10, b OLE 10, c Graphic 10, d Bytes 16, e Bytes 255; key 0"},
        CreateCase{"CREATE TABLE k (id INTEGER NOT NULL PRIMARY KEY, name text(20) not null)", "k",
                   "id Long, name Alpha 20; key 1"},
        CreateCase{"CREATE TABLE [Order Lines] ([order] LONG, line SHORT, qty DOUBLE, CONSTRAINT pk PRIMARY KEY "
                   "([order], line))",
                   "Order Lines", "order Long, line Short, qty Number; key 2"},
        CreateCase{"CREATE TABLE \"得意先\" (\"コード\" TEXT(5) PRIMARY KEY, 名前 TEXT(40));", "得意先",
                   "コード Alpha 5, 名前 Alpha 40; key 1"},
        CreateCase{"CREATE TABLE IF NOT EXISTS t (a INT)", "t", "a Long; key 0"}));

TEST(Ddl, RowsInsertedBySqlReadBackFromTheFile) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    // The first row's note is longer than the 10 bytes a bare MEMO keeps in the record, so reading
    // it back whole needs the .MB file. The second row names only two columns, and the other five
    // must come back as NULL.
    runAll(conn, {"CREATE TABLE items (code TEXT(6) PRIMARY KEY, name TEXT(20), qty INTEGER, price CURRENCY, "
                  "added DATE, note MEMO, ok YESNO)",
                  "INSERT INTO items VALUES ('B2', 'みかん', 3, 120.5, #2024-02-29#, 'メモは十バイトより長い', True)",
                  "INSERT INTO items (code, name) VALUES ('A1', 'りんご')"});
    // Keyed: key order, not insertion order.
    EXPECT_EQ(recordsOf(dir.path(), "items"),
              "A1,りんご,NULL,NULL,NULL,NULL,NULL;B2,みかん,3,120.5,2024-02-29,メモは十バイトより長い,true");
    EXPECT_EQ(query(conn, "SELECT name FROM items WHERE qty = 3"), "みかん");
    // The primary key accounts for the .PX and the memo for the .MB. Nothing else may remain once
    // the statements are done.
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"items.DB", "items.PX", "items.MB"}));
}

// Each block size a statement may ask for gives a table of that size, in the version that
// size needs, that takes enough records to split blocks and that pxlib reads as we do.
TEST(Ddl, CreateTableWithEachBlockSize) {
    // The sizes on both sides of 4 KiB matter, because the larger ones need another table version.
    for (int kib : {1, 2, 4, 16, 32}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        pdxtest::TempDir dir("ddl");
        Connection conn(dir.path());
        // The ids are 601 - x, so they arrive from 600 down to 1 and each record goes in ahead of
        // those already there. A record takes 4 + 200 + 20 = 224 bytes, so 600 of them make 134400
        // bytes and outgrow even a 32 KiB block. Every third x also carries a memo, the others
        // NULL.
        runAll(conn, {"CREATE TABLE t (id INT PRIMARY KEY, name TEXT(200), note MEMO) WITH (BLOCKSIZE = " +
                          std::to_string(kib) + ")",
                      "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600) "
                      "SELECT 601 - x, printf('%0200d', x), CASE WHEN x % 3 = 0 THEN 'メモ ' || x || ' は長めの文' END "
                      "FROM c"});
        const fs::path db = dir / "t.DB";
        const pdx::TableHeader h = pdx::Table(db).header();
        EXPECT_EQ(h.blockSizeKiB, kib);
        // Version 11 serves blocks up to 4 KiB; 16 and 32 KiB need version 12.
        EXPECT_EQ(int(h.versionId), kib > 4 ? 12 : 11);
        // Guards the test itself: if all records fitted one block, no split would have been tried
        // at this size.
        EXPECT_GT(h.fileBlocks, 1);
        EXPECT_EQ(query(conn, "SELECT count(*), min(id), max(id) FROM t"), "600,1,600");
        // Id 1 came last, from x = 600. As 600 is divisible by 3 it has a memo, and the number in
        // its text shows that the record still points at its own blob after all the splits.
        EXPECT_EQ(query(conn, "SELECT note FROM t WHERE id = 1"), "メモ 600 は長めの文");
        pdxtest::expectPxlibAgrees(db);
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    }
    // Without a WITH clause the block size is 4 KiB.
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    conn.run("CREATE TABLE plain (a INT)");
    EXPECT_EQ(pdx::Table(dir / "plain.DB").header().blockSizeKiB, 4);
}

TEST(Ddl, DropTableRemovesEveryFileOfTheTableOnly) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    // Orders2 begins with the name of the table to be dropped, so a match on the start of the file
    // name would take it away too.
    runAll(conn, {"CREATE TABLE Orders (id INT PRIMARY KEY, note MEMO)",
                  "INSERT INTO Orders VALUES (1, 'a note long enough for the MB')", "CREATE TABLE Orders2 (id INT)"});
    // Empty files are enough, since only their names are looked at. The mixed case shows that
    // companions are found whatever their case. The journal belongs to the table as well, while
    // the .txt and the .FSL share the stem without being part of it and have to stay.
    for (const char* name : {"Orders.X02", "orders.y02", "ORDERS.XG0", "Orders.VAL", "Orders.TV", "Orders.FAM",
                             "Orders.DB-journal", "Orders.txt", "Orders.FSL"})
        pdxtest::writeFile(dir / name, "");
    conn.run("drop table [orders]");
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"Orders2.DB", "Orders.txt", "Orders.FSL"}));
    EXPECT_EQ(conn.tableNames(), std::vector<std::string>{"Orders2"});
    // The connection that dropped the table must no longer answer for it from anything it kept.
    EXPECT_THROW(conn.run("SELECT * FROM Orders WHERE id = 1"), SqlError);
    // The table is already gone, so this passes only if IF EXISTS turns the missing table into no
    // error; an exception would fail the test.
    conn.run("DROP TABLE IF EXISTS Orders");
}

TEST(Ddl, AlterTableAddAndDropColumnsKeepTheRecords) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    // The counter gives C, A and Z the numbers 1, 2 and 3 in the order of the inserts, while the
    // key sorts the records A, C. Deleting Z leaves the highest number unused, which the insert
    // further down relies on.
    runAll(conn,
           {"CREATE TABLE people (code TEXT(4) PRIMARY KEY, serial COUNTER, name TEXT(20), bio MEMO)",
            "INSERT INTO people (code, name, bio) VALUES ('C', '佐藤', 'ずっと長い経歴のメモです')",
            "INSERT INTO people (code, name, bio) VALUES ('A', '鈴木', NULL)",
            "INSERT INTO people (code, name, bio) VALUES ('Z', '消える', 'x')", "DELETE FROM people WHERE code = 'Z'"});

    conn.run("ALTER TABLE people ADD COLUMN born DATE");
    EXPECT_EQ(schemaOf(dir.path(), "people"),
              "code Alpha 4, serial AutoIncrement, name Alpha 20, bio Memo 20, born Date; key 1");
    // Key order puts A, number 2, before C, number 1. The counters are those given at insertion:
    // numbering the records afresh while the table is rewritten would swap them.
    EXPECT_EQ(recordsOf(dir.path(), "people"), "A,2,鈴木,NULL,NULL;C,1,佐藤,ずっと長い経歴のメモです,NULL");

    conn.run("ALTER TABLE people DROP bio");
    EXPECT_EQ(schemaOf(dir.path(), "people"), "code Alpha 4, serial AutoIncrement, name Alpha 20, born Date; key 1");
    EXPECT_EQ(recordsOf(dir.path(), "people"), "A,2,鈴木,NULL;C,1,佐藤,NULL");
    // bio was the only memo, so the .MB file has to go with it.
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"people.DB", "people.PX"}));

    // Number 3 went to a deleted record: it is not given again.
    conn.run("INSERT INTO people (code, name) VALUES ('D', '田中')");
    // Two rewrites lie between the deletion and this insert. The table must therefore carry its
    // last number, 3, along; taking the highest serial still present, 2, would give 3 again.
    EXPECT_EQ(query(conn, "SELECT serial FROM people WHERE code = 'D'"), "4");

    // One ADD may bring several columns, here with the word COLUMN left out. The memo among them
    // makes the .MB file necessary again after it was removed.
    conn.run("ALTER TABLE people ADD notes LONGTEXT, rank SMALLINT");
    conn.run("UPDATE people SET notes = 'メモ欄に戻ってきた長い文字列', rank = 1 WHERE code = 'C'");
    EXPECT_EQ(recordsOf(dir.path(), "people"),
              "A,2,鈴木,NULL,NULL,NULL;C,1,佐藤,NULL,メモ欄に戻ってきた長い文字列,1;D,4,田中,NULL,NULL,NULL");
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"people.DB", "people.PX", "people.MB"}));
    pdxtest::expectPxlibAgrees(tablePath(dir.path(), "people"));
    EXPECT_EQ(pdxtest::checkProblems(tablePath(dir.path(), "people")), std::vector<std::string>{});
}

TEST(Ddl, SelectIntoCopiesColumnsAndRows) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    runAll(conn,
           {"CREATE TABLE src (id COUNTER PRIMARY KEY, name TEXT(8), price CURRENCY, day DATE, memo MEMO)",
            "INSERT INTO src (name, price, day, memo) VALUES ('いち', 1.25, #2020-01-02#, 'はじめの長いメモです')",
            "INSERT INTO src (name, price, day, memo) VALUES ('に', 2, NULL, NULL)",
            "INSERT INTO src (name, price, day, memo) VALUES ('さん', 3, #1999-12-31#, 'x')"});
    // The WHERE keeps two of the three rows, and the change count must give the rows written to
    // the new table. Brackets quote the table's name.
    auto out = conn.run("SELECT id, name, price, day, memo INTO [copy] FROM src WHERE id <= 2");
    EXPECT_EQ(out.changes, 2);
    // The fields follow the source except for the counter, which becomes a plain Long holding the
    // copied numbers. The primary key is not taken over, hence "key 0".
    EXPECT_EQ(schemaOf(dir.path(), "copy"), "id Long, name Alpha 8, price Currency, day Date, memo Memo 20; key 0");
    EXPECT_EQ(recordsOf(dir.path(), "copy"), "1,いち,1.25,2020-01-02,はじめの長いメモです;2,に,2,NULL,NULL");
    EXPECT_EQ(query(conn, "SELECT count(*) FROM copy"), "2");
    pdxtest::expectPxlibAgrees(tablePath(dir.path(), "copy"));

    // CREATE TABLE ... AS is the second way to fill a new table from a query. It runs on the same
    // source and takes the row the first copy left out.
    conn.run("CREATE TABLE again AS SELECT name FROM src WHERE id = 3");
    EXPECT_EQ(recordsOf(dir.path(), "again"), "さん");
}

// A column taken straight from a table keeps its field: type, size and decimals.
TEST(Ddl, SelectIntoKeepsTheSourceFields) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    // One column for each type that a look at the values alone would not settle: a SMALLINT
    // holding 7 could pass for a Long, and a BCD for a Number. The source has no key, so the two
    // schema texts can be compared whole.
    runAll(conn,
           {"CREATE TABLE s (d DECIMAL(10,2), b YESNO, t TIME, ts DATETIME, bytes BINARY(4), sh SMALLINT, n NOTE(4), g "
            "IMAGE)",
            "INSERT INTO s VALUES (12.34, True, #10:20:30#, #2020-01-02 03:04:05#, x'01020304', 7, 'a memo', x'ff')",
            "SELECT * INTO c FROM s"});
    EXPECT_EQ(schemaOf(dir.path(), "c"), schemaOf(dir.path(), "s"));
    EXPECT_EQ(recordsOf(dir.path(), "c"), recordsOf(dir.path(), "s"));
}

struct IntoCase {
    // Written without INTO; the test puts it in. It needs a " FROM" in capitals for that.
    std::string select;
    std::string schema;
};

void PrintTo(const IntoCase& c, std::ostream* os) {
    *os << c.select;
}

class SelectIntoTypes : public testing::TestWithParam<IntoCase> {};

// Columns that do not come straight from a table take their type from the values.
TEST_P(SelectIntoTypes, FollowTheValues) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    runAll(conn, {"CREATE TABLE src (name TEXT(8), n INT)", "INSERT INTO src VALUES ('abc', 1)",
                  "INSERT INTO src VALUES ('de', 2)"});
    std::string sql = GetParam().select;
    // Goes in before the first " FROM", which in a UNION belongs to the first SELECT: "SELECT n
    // FROM src UNION ALL ..." becomes "SELECT n INTO made FROM src UNION ALL ...". Without a "
    // FROM" the position would be npos and insert would throw.
    sql.insert(sql.find(" FROM"), " INTO made");
    conn.run(sql);
    EXPECT_EQ(schemaOf(dir.path(), "made"), GetParam().schema);
}

// n is 1 and 2, so n * 3000000000 goes past 32 bits and needs a Number where n + 1 fits a Long.
// Text gets the length of its longest value: 'abc' with '!' is 4. hex of 150 zero bytes has 300
// characters, more than the 255 of an Alpha, so it becomes a Memo. A column of only NULL or empty
// text still needs a field and gets the smallest Alpha, 1. Unnamed expressions are numbered from
// Expr1000.
INSTANTIATE_TEST_SUITE_P(
    Expressions, SelectIntoTypes,
    testing::Values(
        IntoCase{"SELECT n + 1 AS i, n * 3000000000 AS big, n / 2.0 AS r FROM src",
                 "i Long, big Number, r Number; key 0"},
        // Byte lengths in code page 932: two bytes a kanji, one a half-width kana.
        IntoCase{"SELECT 'あい' AS t, 'ｱｲｳ' AS k, name || '!' AS e FROM src", "t Alpha 4, k Alpha 3, e Alpha 4; key 0"},
        IntoCase{"SELECT hex(zeroblob(150)) AS long, x'0102' AS b, NULL AS nul, '' AS empty FROM src",
                 "long Memo 20, b Binary 10, nul Alpha 1, empty Alpha 1; key 0"},
        IntoCase{"SELECT count(*), max(n) FROM src", "Expr1000 Long, Expr1001 Long; key 0"},
        // A later part of a UNION may bring longer text than the first table's field holds.
        IntoCase{"SELECT name FROM src UNION ALL SELECT 'much longer than eight' FROM src", "name Alpha 22; key 0"},
        IntoCase{"SELECT n FROM src UNION ALL SELECT 2.5 FROM src", "n Number; key 0"}));

struct Refusal {
    std::string sql;
    std::string message;  // a part of the error; empty: any error
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.sql;
}

class Refusals : public testing::TestWithParam<Refusal> {};

// A refused statement says why and leaves every file as it was.
TEST_P(Refusals, SayWhyAndChangeNothing) {
    pdxtest::TempDir dir("ddl");
    {
        // The set-up connection is closed before the .VAL file is added and before the snapshot,
        // so nothing it does at its end can count as a change by the refused statement.
        Connection setup(dir.path());
        runAll(setup, {"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT(10))", "INSERT INTO t VALUES (1, 'one')",
                       "CREATE TABLE one (only INT)", "CREATE TABLE ro (a INT)"});
    }
    // A .VAL file beside ro makes ALTER TABLE refuse it, which one of the cases expects. It is
    // written after the tables are made, so it does not touch the set-up.
    pdxtest::writeFile(dir / "ro.VAL", "");
    Connection conn(dir.path());
    // Taken with the connection already open, so that only what the statement does to the folder
    // is measured.
    const auto before = pdxtest::snapshotFolder(dir.path());
    try {
        conn.run(GetParam().sql);
        // Records the failure and goes on, so the files are still compared when a statement was
        // wrongly accepted.
        ADD_FAILURE() << "not refused";
    } catch (const SqlError& e) {
        // An empty message is found at position 0 of any text, so such a case accepts any
        // SqlError. An exception of another type is not caught here and fails the test.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    // The same connection must not list a table it began and gave up. one, ro and t are those of
    // the set-up.
    EXPECT_EQ(conn.tableNames(), (std::vector<std::string>{"one", "ro", "t"}));
}

// Table and column names clash without regard to case: T against t, A against a. Positions in
// messages count from 1, so FOO in "CREATE TABLE u (x FOO)" is at 19. Key columns must be the
// first fields in their order, which refuses both b alone and (b, a). Four TEXT(255) make a record
// of 1020 bytes, while a 1 KiB block has 1018 left after its 6-byte header. The é of the last case
// has no place in code page 932.
INSTANTIATE_TEST_SUITE_P(
    Statements, Refusals,
    testing::Values(Refusal{"CREATE INDEX i ON t (name)", "CREATE INDEX には対応していません。"},
                    Refusal{"CREATE UNIQUE INDEX i ON t (name)", "CREATE UNIQUE INDEX には対応していません。"},
                    Refusal{"CREATE VIEW v AS SELECT * FROM t", "CREATE VIEW には対応していません。"},
                    Refusal{"CREATE TEMP TABLE x (a INT)", "CREATE TEMP TABLE には対応していません。"},
                    Refusal{"DROP INDEX i", "DROP INDEX には対応していません。"},
                    Refusal{"ALTER TABLE t RENAME TO u", "RENAME には対応していません。"},
                    Refusal{"ALTER TABLE t ALTER COLUMN name TEXT(20)", "ALTER には対応していません。"},
                    Refusal{"CREATE TABLE T (x INT)", "テーブル「T」は既にあります。"},
                    Refusal{"SELECT * INTO T FROM t", "テーブル「T」は既にあります。"},
                    Refusal{"CREATE TABLE u (x FOO)", "型「FOO」は使えません (「FOO」の付近、位置 19)"},
                    Refusal{"CREATE TABLE u (x TEXT(300))", "300 は 1〜255"},
                    Refusal{"CREATE TABLE u (x DECIMAL(5, 6))", "小数桁数 6"},
                    Refusal{"CREATE TABLE u (x COUNTER(1, 1))", "開始値と増分"},
                    Refusal{"CREATE TABLE u (a INT, b INT PRIMARY KEY)", "先頭から 1 番目"},
                    Refusal{"CREATE TABLE u (a INT, b INT, PRIMARY KEY (b, a))", "先頭から 1 番目"},
                    Refusal{"CREATE TABLE u (a INT, PRIMARY KEY (c))", "主キーの列「c」がありません"},
                    Refusal{"CREATE TABLE u (a MEMO PRIMARY KEY)", "主キーにできません"},
                    Refusal{"CREATE TABLE u (a INT, A TEXT)", "列名「A」が 2 回"},
                    Refusal{"CREATE TABLE u (a INT DEFAULT 1)", "DEFAULT には対応していません"},
                    Refusal{"CREATE TABLE u (a INT) more", "余分な語句"},
                    Refusal{"CREATE TABLE u (a INT) WITH (BLOCKSIZE = 8)", "8 KiB は使えません（1, 2, 4, 16, 32 KiB"},
                    Refusal{"CREATE TABLE u (a INT) WITH (BLOCKSIZE = 0)", "1 以上"},
                    Refusal{"CREATE TABLE u (a INT) WITH (BLOCKSIZE = 4, BLOCKSIZE = 4)", "2 回"},
                    Refusal{"CREATE TABLE u (a INT) WITH (PAGES = 4)", "BLOCKSIZE だけ"},
                    Refusal{"CREATE TABLE u (a INT) WITH BLOCKSIZE = 4", "「(」が必要です"},
                    Refusal{"CREATE TABLE u (a INT) WITH (BLOCKSIZE = 4", "「)」が必要です"},
                    Refusal{"CREATE TABLE u (a TEXT(255), b TEXT(255), c TEXT(255), d TEXT(255)) WITH (BLOCKSIZE = 1)",
                            "1 KiB のブロックに収まりません"},
                    Refusal{"CREATE TABLE u (a INT", "「)」が必要です"},
                    Refusal{"CREATE TABLE \"a/b\" (a INT)", "ファイル名に使えない文字"},
                    Refusal{"CREATE TABLE u (\"a(b)\" INT)", "a(b)"},
                    Refusal{"DROP TABLE nosuch", "テーブル「nosuch」が見つかりません。"},
                    Refusal{"ALTER TABLE nosuch ADD a INT", "テーブル「nosuch」が見つかりません。"},
                    Refusal{"ALTER TABLE t DROP COLUMN id", "主キーの一部"},
                    Refusal{"ALTER TABLE t ADD COLUMN k INT PRIMARY KEY", "主キーの列「k」は追加できません"},
                    Refusal{"ALTER TABLE t ADD COLUMN NAME TEXT", "列「NAME」は既にあります"},
                    Refusal{"ALTER TABLE t DROP COLUMN nosuch", "列「nosuch」がありません"},
                    Refusal{"ALTER TABLE one DROP COLUMN only", "最後の列"},
                    Refusal{"ALTER TABLE ro ADD b INT", "変更できません"},
                    Refusal{"SELECT 'café' AS w INTO bad FROM t", ""}));

// A folder opened in another code page than its tables' is only read: DDL is refused with the
// message an UPDATE gets, and no file changes. Opened in the tables' own code page, it is not.
TEST(Ddl, AFolderReadInAnotherCodePageTakesNoDdl) {
    pdxtest::TempDir dir("ddlcp");
    {
        Connection setup(dir.path());
        runAll(setup,
               {"CREATE TABLE 商品 (id INTEGER PRIMARY KEY, 名前 TEXT(10))", "INSERT INTO 商品 VALUES (1, 'りんご')"});
    }
    // The tables were written in 932. Asking for 1251 is what makes this connection read only.
    Connection other(dir.path(), 1251);
    std::string updateMessage;
    // The message of a refused UPDATE is caught here and serves as the measure for the DDL
    // statements below, so the two cannot drift apart unnoticed.
    try {
        other.run("UPDATE 商品 SET id = 2");
    } catch (const SqlError& e) {
        updateMessage = e.what();
    }
    // Has to stop the test: had the UPDATE been accepted, the text would be empty and the
    // comparisons below would measure nothing.
    ASSERT_NE(updateMessage.find("読み取り専用のテーブルです"), std::string::npos) << updateMessage;
    const auto before = pdxtest::snapshotFolder(dir.path());
    // Statements on the existing table must repeat the UPDATE's message. Those that would make a
    // table have no file to complain about yet, so their message names the file to be made and the
    // code page asked for.
    const struct {
        const char* sql;
        const char* message;  // empty: the UPDATE's own
    } cases[] = {
        {"DROP TABLE 商品", ""},
        {"DROP TABLE IF EXISTS 商品", ""},
        {"ALTER TABLE 商品 ADD COLUMN 価格 INT", ""},
        {"ALTER TABLE 商品 DROP COLUMN 名前", ""},
        {"CREATE TABLE 新表 (a INT)", "新表.DB はコードページ 1251 を指定して読むため作成できません"},
        {"CREATE TABLE 新表 AS SELECT * FROM 商品", "新表.DB はコードページ 1251"},
        {"SELECT * INTO 新表 FROM 商品", "新表.DB はコードページ 1251"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            other.run(c.sql);
            ADD_FAILURE() << "not refused";
        } catch (const SqlError& e) {
            const std::string message = e.what();
            // Tests for a non-empty string. The named messages must begin with the read-only
            // wording, hence position 0; what follows the given part is left open. The others must
            // be equal in full.
            if (*c.message)
                EXPECT_EQ(message.find(std::string("読み取り専用のテーブルです: ") + c.message), 0u) << message;
            else
                EXPECT_EQ(message, updateMessage);
        }
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    EXPECT_EQ(other.tableNames(), std::vector<std::string>{"商品"});

    // The same kinds of statement on the same files now pass, so the refusals came from the code
    // page and not from the names or the folder.
    Connection own(dir.path(), 932);
    runAll(own, {"ALTER TABLE 商品 ADD COLUMN 価格 INT", "SELECT * INTO 新表 FROM 商品", "DROP TABLE 新表"});
    EXPECT_EQ(schemaOf(dir.path(), "商品"), "id Long, 名前 Alpha 10, 価格 Long; key 1");
}

// A name the file system refuses is refused with the table's name once and the reason once.
TEST(CreateRefusals, NameTheTableAndTheReasonOnce) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    conn.run("CREATE TABLE t (a INT)");
    // Two routes to a new table, the column list and the query. Both must word the refusal alike.
    for (const std::string sql : {"CREATE TABLE [a:b] (a INT)", "SELECT a INTO [a:b] FROM t"}) {
        SCOPED_TRACE(sql);
        // Cleared for each statement, so one that is accepted leaves it empty and fails the
        // comparison below.
        std::string message;
        try {
            conn.run(sql);
        } catch (const SqlError& e) {
            message = e.what();
        }
        // Compared whole and not by a part: a search would also pass if an outer layer had put the
        // name or the reason in a second time.
        EXPECT_EQ(message, "テーブル「a:b」を作成できません: テーブル名「a:b」にはファイル名に使えない文字があります");
    }
    EXPECT_EQ(conn.tableNames(), (std::vector<std::string>{"t"}));
}

// -----------------------------------------------------------------------------------------
// ALTER TABLE on tables other programs wrote: the table stays the kind it was.

// What a table is besides its fields.
struct TableKind {
    // As stored in the header. Among the samples 3 stands for 3.0, 4 for 3.5, 9 for 4.x, 11 for
    // 5.x and 12 for 7.x.
    int versionId = 0;
    int blockSizeKiB = 0;
    // The number in the header itself, 0 for a table that stores none. A rewrite that filled in a
    // code page would show here.
    int storedCodePage = 0;
    int sortOrder = 0;
    std::string sortOrderName;
    // Defaulted, so it compares every member, including one added later.
    bool operator==(const TableKind&) const = default;
};

void PrintTo(const TableKind& k, std::ostream* os) {
    *os << "version " << k.versionId << ", " << k.blockSizeKiB << " KiB, code page " << k.storedCodePage
        << ", sort order " << k.sortOrder << " \"" << k.sortOrderName << "\"";
}

TableKind kindOf(const fs::path& db) {
    const auto& h = pdx::Table(db).header();
    return {h.versionId, h.blockSizeKiB, h.codePage, h.sortOrder, h.sortOrderName};
}

// Each record without its last field.
pdxtest::Records withoutLastField(pdxtest::Records records) {
    // Works on a copy, so the caller's records keep the field. Each record needs at least one
    // field, which holds after an ADD.
    for (auto& r : records) r.pop_back();
    return records;
}

struct KindCase {
    std::string sample;
    TableKind kind;  // as the sample is, and as it must stay
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.sample;
}

class AlterKeepsTheKind : public testing::TestWithParam<KindCase> {};

TEST_P(AlterKeepsTheKind, OfTablesOfEveryVersion) {
    pdxtest::TempDir dir("ddl");
    // The sample is copied first, because the ALTER rewrites the table in place.
    const fs::path db = pdxtest::copyTable(pdxtest::samplePath(GetParam().sample), dir.path());
    const std::string name = db.stem().string();
    // Checks the sample before anything is changed. If it were not of the kind listed, the later
    // comparisons would say nothing about the ALTER.
    ASSERT_EQ(kindOf(db), GetParam().kind);
    const pdxtest::Records before = pdxtest::readRecords(db);
    Connection conn(dir.path());

    // SMALLINT is used because tables of every version here can hold it; a 3.5 table, for one,
    // refuses a Long. The name is quoted since it comes from a file name.
    conn.run("ALTER TABLE \"" + name + "\" ADD added SMALLINT");
    EXPECT_EQ(kindOf(db), GetParam().kind);
    const pdxtest::Records added = pdxtest::readRecords(db);
    ASSERT_EQ(added.size(), before.size());
    // The new field is the last one and has to be null in all the old records. With it taken off,
    // they must equal those read before.
    for (const auto& r : added) EXPECT_TRUE(pdx::isNull(r.back()));
    EXPECT_EQ(withoutLastField(added), before) << pdxtest::describeRecords(added);
    pdxtest::expectPxlibAgrees(db);
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});

    conn.run("ALTER TABLE \"" + name + "\" DROP COLUMN added");
    EXPECT_EQ(kindOf(db), GetParam().kind);
    // Adding and dropping the same column must lead back to the very records of the start, with no
    // trace of the rewrite in between.
    EXPECT_EQ(pdxtest::readRecords(db), before);
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
}

// The values of each kind are version, block size in KiB, stored code page, sort order and its
// name. The test's name is made from the sample's path by testNameOf, because GoogleTest takes no
// slashes or dots in a name.
INSTANTIATE_TEST_SUITE_P(
    Samples, AlterKeepsTheKind,
    testing::Values(
        // 3.0, keyed (a .PX of the 3.x kind is made) and unkeyed, with the exact-size header.
        KindCase{"leonhad_paradoxdriver/src/test/resources/areas/STATES.DB", {3, 1, 0, 0, ""}},
        KindCase{"teverett_paradoxReader/src/test/resources/examples/PCLDATA/PCL.DB", {3, 1, 0, 0, ""}},
        // 3.5 with a sort order byte of its own.
        KindCase{"celebithil_Rparadox/inst/extdata/of.db", {4, 2, 0, 192, ""}},
        // 4.x: code page 1252, and a table that stores no code page at all.
        KindCase{"leonhad_paradoxdriver/src/test/resources/joins/joina.db", {9, 2, 1252, 64, "DBWINWE0"}},
        KindCase{"leonhad_paradoxdriver/src/test/resources/db/ROMAN8.db", {9, 2, 0, 20, "BLROM800"}},
        // 5.x with 4 KiB blocks, 7.x keyed with 16 KiB blocks.
        KindCase{"leonhad_paradoxdriver/_history/src/test/resources/db/fields.db", {11, 4, 850, 0, "ascii"}},
        KindCase{"leonhad_paradoxdriver/src/test/resources/geog/County.DB", {12, 16, 437, 0, "ascii"}}),
    [](const testing::TestParamInfo<KindCase>& info) { return pdxtest::testNameOf(info.param.sample); });

struct VersionRefusal {
    std::string sample;
    std::string sql;      // %T stands for the table's name
    std::string message;  // a part of the error
};

void PrintTo(const VersionRefusal& c, std::ostream* os) {
    *os << c.sample << ": " << c.sql;
}

class AlterRefusals : public testing::TestWithParam<VersionRefusal> {};

// A field the table's version cannot hold, or a record too long for its blocks: the table would
// have to become another kind of table, so nothing is changed.
TEST_P(AlterRefusals, LeaveTheTableAsItWas) {
    pdxtest::TempDir dir("ddl");
    const fs::path db = pdxtest::copyTable(pdxtest::samplePath(GetParam().sample), dir.path());
    std::string sql = GetParam().sql;
    // Replaces the two characters %T with the quoted stem of the copied file. Each statement must
    // contain the mark, or replace would throw on npos.
    sql.replace(sql.find("%T"), 2, "\"" + db.stem().string() + "\"");
    // Taken before the connection is opened, unlike in Refusals, so opening the folder must leave
    // the files alone too.
    const auto before = pdxtest::snapshotFolder(dir.path());
    Connection conn(dir.path());
    try {
        conn.run(sql);
        ADD_FAILURE() << "no error";
    } catch (const SqlError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

// The first three ask for a type newer than the table: Memo in 3.0, Long in 3.5, Timestamp in 4.x.
// The last adds 4 x 255 = 1020 bytes to the records of a table with 1 KiB blocks. The names are
// numbered because one sample appears twice and names made from it would clash.
INSTANTIATE_TEST_SUITE_P(
    Samples, AlterRefusals,
    testing::Values(VersionRefusal{"teverett_paradoxReader/src/test/resources/examples/PCLDATA/PCL.DB",
                                   "ALTER TABLE %T ADD note MEMO",
                                   "Paradox 3.0 形式なので、Memo 型の列「note」は持てません。"},
                    VersionRefusal{"celebithil_Rparadox/inst/extdata/of.db", "ALTER TABLE %T ADD n INT",
                                   "Paradox 3.5 形式なので、Long 型の列「n」は持てません。"},
                    VersionRefusal{"leonhad_paradoxdriver/src/test/resources/joins/joina.db",
                                   "ALTER TABLE %T ADD at TIMESTAMP",
                                   "Paradox 4.x 形式なので、Timestamp 型の列「at」は持てません。"},
                    VersionRefusal{"teverett_paradoxReader/src/test/resources/examples/PCLDATA/PCL.DB",
                                   "ALTER TABLE %T ADD a TEXT(255), b TEXT(255), c TEXT(255), d TEXT(255)",
                                   "KiB のブロックに収まりません。"}),
    [](const testing::TestParamInfo<VersionRefusal>& info) { return "Case" + std::to_string(info.index); });

TEST(Ddl, OtherStatementsAreLeftToSqlite) {
    pdxtest::TempDir dir("ddl");
    Connection conn(dir.path());
    conn.run("CREATE TABLE t (a INT)");
    // Each holds something that a careless look for DDL might take up: INTO in an INSERT, INTO
    // inside a string, a WITH before an INSERT, a SELECT within a SELECT. runDdl is called
    // directly, and an empty result means it left the statement alone.
    for (const char* sql : {"SELECT * FROM t", "INSERT INTO t SELECT 1",
                            "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", "SELECT 'INTO' FROM t",
                            "SELECT a FROM t WHERE a IN (SELECT 1)", "UPDATE t SET a = 2", "PRAGMA table_info(t)"})
        EXPECT_FALSE(pdx::sql::runDdl(conn, sql).has_value()) << sql;
}

// -----------------------------------------------------------------------------------------
// Failures at every write

// A table's state: its schema and records, or "none".
std::string stateOf(const fs::path& folder, const std::string& name) {
    const auto catalog = pdx::listTables(folder);
    const auto* entry = pdx::findTable(catalog, name);
    if (!entry) return "none";
    std::string state = schemaOf(folder, name) + " | " + recordsOf(folder, name);
    // Looked for after the schema and the records were read, so only a journal still there after a
    // full read counts. The added words make the state differ from both allowed ones, which turns
    // a leftover journal into a failure.
    if (fs::exists(pdx::journalPathFor(entry->path))) state += " | journal left";
    return state;
}

struct FaultCase {
    std::string statement;
    // The table the statement changes; the other one of makeTable must stay as it is.
    std::string table;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.statement;
}

class FaultAtEveryWrite : public testing::TestWithParam<FaultCase> {
protected:
    // Makes the same two tables in every folder, so the write calls of the statement can be
    // counted alike from run to run. people has a key, a counter and memos; plain has none of
    // these.
    void makeTable(const fs::path& folder) {
        Connection conn(folder);
        runAll(conn, {"CREATE TABLE people (code TEXT(4) PRIMARY KEY, serial COUNTER, name TEXT(20), bio MEMO)",
                      "INSERT INTO people (code, name, bio) VALUES ('C', '佐藤', 'ずっと長い経歴のメモです')",
                      "INSERT INTO people (code, name, bio) VALUES ('A', '鈴木', NULL)",
                      "INSERT INTO people (code, name, bio) VALUES ('B', '高橋', '二番目の長い経歴のメモです')",
                      "CREATE TABLE plain (a INT)", "INSERT INTO plain VALUES (7)"});
    }

    // Runs the statement with every write call from the `failing`th on failing (or only that
    // one); true when the statement got through.
    bool runFailing(const fs::path& folder, size_t failing, bool crash) {
        // The context is shared with the connection, so the hook set on it from here reaches the
        // writes the connection makes.
        auto context = std::make_shared<pdx::EngineContext>();
        Connection conn(folder, 0, context);
        size_t calls = 0;
        // Set after the connection is open, so the count starts with the statement's own writes.
        context->writeHook = [&](const char*) {
            ++calls;
            // The count starts at 1. With failing = 3 the first two calls pass and the third
            // throws; with crash all later ones throw too, including any the engine would make to
            // undo its work. With failing = 0 and no crash nothing ever matches, which is how the
            // tests run the statement undisturbed.
            if (calls == failing || (crash && calls > failing)) throw pdx::IoError("injected failure");
        };
        try {
            conn.run(GetParam().statement);
            return true;
        } catch (const SqlError&) {
            return false;
        }
    }

    void SetUp() override {
        pdxtest::TempDir dir("ddl", pdxtest::TempDir::Medium::Memory);
        makeTable(dir.path());
        before_ = stateOf(dir.path(), GetParam().table);
        // The table the statement does not name. Its state is noted once and compared after every
        // injected failure.
        bystander_ = GetParam().table == "plain" ? "people" : "plain";
        bystanderState_ = stateOf(dir.path(), bystander_);
        // An undisturbed run gives the state the statement should lead to, so no expected text has
        // to be kept for each case.
        ASSERT_TRUE(runFailing(dir.path(), 0, false));
        after_ = stateOf(dir.path(), GetParam().table);
        // If the two states were equal, "old or new" would hold for a statement that did nothing.
        ASSERT_NE(before_, after_);
    }

    void checkEveryPoint(bool crash) {
        // Moves the failure one write further each time, in a fresh folder, until the statement
        // gets through. No number of writes is assumed.
        for (size_t k = 1;; ++k) {
            SCOPED_TRACE("write call " + std::to_string(k) + (crash ? " and every later one" : ""));
            pdxtest::TempDir dir("ddl", pdxtest::TempDir::Medium::Memory);
            makeTable(dir.path());
            const bool through = runFailing(dir.path(), k, crash);
            const std::string now = stateOf(dir.path(), GetParam().table);
            // Each state holds the schema and all records, so a new schema over old records, or a
            // part of the records, matches neither.
            EXPECT_TRUE(now == before_ || now == after_) << now;
            EXPECT_EQ(stateOf(dir.path(), bystander_), bystanderState_);
            // The statement can be run again from whatever state the failure left.
            if (now == before_) {
                // Only from the old state is the statement run again, this time without a failure:
                // from the new one it would add or drop the column a second time. It must reach
                // the same end as the undisturbed run and leave no rewrite file behind.
                ASSERT_TRUE(runFailing(dir.path(), 0, false));
                EXPECT_EQ(stateOf(dir.path(), GetParam().table), after_);
                for (const auto& name : fileNames(dir.path()))
                    EXPECT_EQ(name.find(".pdx-rewrite"), std::string::npos) << name;
            }
            // Just people and plain: a half-written copy must not show up as a table of its own.
            EXPECT_EQ(pdx::listTables(dir.path()).size(), 2u);
            if (through) return;
            // Ends the loop if the statement never gets through, which would otherwise run for
            // ever.
            ASSERT_LT(k, 1000u);
        }
    }

    // Set once by SetUp from a folder of its own, and only compared with afterwards.
    std::string before_, after_, bystander_, bystanderState_;
};

TEST_P(FaultAtEveryWrite, OneFailedWriteLeavesTheOldOrTheNewTable) {
    checkEveryPoint(false);
}
TEST_P(FaultAtEveryWrite, ACrashAtAnyWriteLeavesTheOldOrTheNewTable) {
    checkEveryPoint(true);
}

// Together they cover a rewrite with a key and memos carried over, one that loses its last memo
// column, and one that gives an unkeyed table its first memo.
INSTANTIATE_TEST_SUITE_P(Statements, FaultAtEveryWrite,
                         testing::Values(FaultCase{"ALTER TABLE people ADD born DATE", "people"},
                                         FaultCase{"ALTER TABLE people DROP COLUMN bio", "people"},
                                         FaultCase{"ALTER TABLE plain ADD note MEMO", "plain"}));

// An interrupted DROP leaves either the table or nothing that a new table of the name picks up.
TEST(Ddl, DropInterruptedAtAnyWriteLeavesNoHalfTable) {
    for (size_t k = 1;; ++k) {
        SCOPED_TRACE("write call " + std::to_string(k));
        pdxtest::TempDir dir("ddl", pdxtest::TempDir::Medium::Memory);
        {
            Connection conn(dir.path());
            runAll(conn, {"CREATE TABLE t (id INT PRIMARY KEY, note MEMO)",
                          "INSERT INTO t VALUES (1, 'a note long enough for the MB')"});
        }
        // Stands for a secondary index file. It has to go with the table, or a new table of the
        // name would find it beside itself.
        pdxtest::writeFile(dir / "t.X02", "");
        bool through = false;
        {
            auto context = std::make_shared<pdx::EngineContext>();
            Connection conn(dir.path(), 0, context);
            size_t calls = 0;
            context->writeHook = [&](const char*) {
                // From the kth write on every call fails, so nothing can be tidied up after the
                // first failure, as in a crash.
                if (++calls >= k) throw pdx::IoError("injected failure");
            };
            try {
                conn.run("DROP TABLE t");
                through = true;
            } catch (const SqlError&) {}
        }
        const std::string now = stateOf(dir.path(), "t");
        // The old state must be complete, with its memo text and without a journal. A table that
        // is still listed but has lost its memo or its key does not match.
        EXPECT_TRUE(now == "none" || now == "id Long, note Memo 20; key 1 | 1,a note long enough for the MB") << now;
        if (now == "none") {
            Connection conn(dir.path());
            // The new table has the old name but other fields, so an old key or memo file picked
            // up by mistake would show in what is read back.
            runAll(conn, {"CREATE TABLE t (id INT PRIMARY KEY, other TEXT(5), note MEMO)",
                          "INSERT INTO t VALUES (2, 'x', 'another long note')"});
            EXPECT_EQ(stateOf(dir.path(), "t"), "id Long, other Alpha 5, note Memo 20; key 1 | 2,x,another long note");
            // The exact set also shows that t.X02 is gone, whether the interrupted DROP or the
            // CREATE cleared it.
            EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"t.DB", "t.PX", "t.MB"}));
        }
        if (through) return;
        ASSERT_LT(k, 100u);
    }
}

}  // namespace

namespace {

// Tables that exist but cannot be read: listed, named by SQL with the reason they cannot be
// read, in the way of a new table of their name, and dropped by DROP TABLE, the user's way out.
TEST(Ddl, ATableThatCannotBeReadIsListedExplainedAndDroppable) {
    pdxtest::TempDir dir("ddl");
    // An empty file has not even a header, while the sample below has one that no longer makes
    // sense: two ways of being unreadable.
    pdxtest::writeFile(dir / "Z.DB", "");
    const fs::path broken =
        pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/fields/long.db"), dir.path());
    pdxtest::patchLe16(broken, 0x21, 0);  // no fields
    Connection conn(dir.path());
    runAll(conn, {"CREATE TABLE Good (id INT PRIMARY KEY)"});
    // Sorted without regard to case; by bytes, Z would come before long.
    EXPECT_EQ(conn.tableNames(), (std::vector<std::string>{"Good", "long", "Z"}));

    struct Use {
        std::string sql;
        // The part of the message that names the table. Where a table is read it is the file as
        // spelled on disk, so z must give "Z.DB"; a refused CREATE repeats the name as written,
        // "LONG" for long.db.
        std::string named;
    } uses[] = {
        {"SELECT * FROM Z", "Z.DB"},          {"SELECT * FROM z", "Z.DB"},
        {"INSERT INTO Z VALUES (1)", "Z.DB"}, {"SELECT count(*) FROM Good JOIN long", "long.db"},
        {"CREATE TABLE Z (id INT)", "Z"},     {"CREATE TABLE LONG (id INT)", "LONG"},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.sql);
        try {
            conn.run(u.sql);
            ADD_FAILURE() << "accepted";
        } catch (const SqlError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(u.named), std::string::npos) << m;
            // The table does exist, so "not found" would send the user the wrong way.
            EXPECT_EQ(m.find("見つかりません"), std::string::npos) << m;
            // True when the statement begins with CREATE. Those must say that the name is taken,
            // the others why the table cannot be read.
            const bool create = u.sql.rfind("CREATE", 0) == 0;
            if (create)
                EXPECT_NE(m.find("既にあります"), std::string::npos) << m;
            else  // why it cannot be read
                EXPECT_TRUE(m.find("読めません") != std::string::npos || m.find("壊れています") != std::string::npos)
                    << m;
        }
    }
    try {
        conn.run("SELECT 1 AS n INTO z");
        ADD_FAILURE() << "SELECT ... INTO over a damaged table accepted";
    } catch (const SqlError& e) {
        // the way out is named
        EXPECT_NE(std::string(e.what()).find("DROP TABLE [z]"), std::string::npos) << e.what();
    }
    conn.run("DROP TABLE Z");
    conn.run("DROP TABLE long");
    // DROP works from the file names and needs no readable header; only the good table's files
    // remain.
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"Good.DB", "Good.PX"}));
    EXPECT_EQ(conn.tableNames(), std::vector<std::string>{"Good"});
    // The name is free again on the same connection, which must have forgotten the damaged table.
    runAll(conn, {"CREATE TABLE Z (id INT)", "INSERT INTO Z VALUES (7)"});
    EXPECT_EQ(conn.run("SELECT id FROM Z").rows->value(0, 0), pdx::Value(int64_t(7)));
}

}  // namespace

namespace {

// A table this user may not read is listed; naming it says it cannot be read and why, and
// DROP TABLE, which must open it to lock it, says why not and leaves it.
TEST(Ddl, ATableThisUserCannotReadIsListedAndExplained) {
    pdxtest::TempDir dir("ddl");
    {
        Connection conn(dir.path());
        runAll(conn, {"CREATE TABLE Secret (id INT PRIMARY KEY)", "CREATE TABLE Open (id INT)"});
    }
    // Opens the folder to everyone, so that what stops the other user is the mode of the one file
    // and not the way to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "Secret.DB").c_str(), 0), 0);
    // The body reports through its return value and std::cerr instead of EXPECT, and the check
    // after it turns the result into a test failure. The connection is opened inside, so its files
    // are opened with that user's rights.
    const bool explained = pdxtest::asUnprivilegedUser([&] {
        Connection conn(dir.path());
        bool ok = conn.tableNames() == std::vector<std::string>{"Open", "Secret"};
        if (!ok) std::cerr << "not listed\n";
        // secret is also written in lower case, yet the message must name the file as it is on
        // disk. The join shows that one unreadable table is explained even when the other can be
        // read.
        for (const char* sql : {"SELECT * FROM Secret", "SELECT count(*) FROM Open, secret", "DROP TABLE Secret"}) {
            try {
                conn.run(sql);
                std::cerr << sql << ": accepted\n";
                ok = false;
            } catch (const SqlError& e) {
                const std::string m = e.what();
                const bool says = m.find("Secret.DB") != std::string::npos &&
                                  m.find("アクセスが許可されていません") != std::string::npos;
                if (!says) std::cerr << sql << ": " << m << "\n";
                ok = ok && says;
            }
        }
        return ok;
    });
    EXPECT_TRUE(explained);
    ::chmod(dir.path().c_str(), 0700);
    // The folder's mode would have let the user delete the file, so its presence shows that DROP
    // gave up before removing anything.
    EXPECT_TRUE(fs::exists(dir / "Secret.DB"));
}

}  // namespace
