// pdx export into SQLite and into a PostgreSQL server the test starts itself: what the targets'
// own clients read back equals `pdx dump`, value by value, for the demo database and every
// sample table; keys, indexes and identities; --update after changes; tables that fail part-way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"
#include "export/exporter.h"
#include "export/postgres_target.h"
#include "export/sqlite_target.h"
#include "export_support.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/validity_file.h"

namespace {

namespace fs = std::filesystem;
using pdx::Field;
using pdx::FieldType;
using pdx::Value;
using pdxtest::Rows;
using pdxtest::TargetKind;
using ::testing::HasSubstr;
using ::testing::Not;

std::string kindName(TargetKind k) {
    return k == TargetKind::Sqlite ? "sqlite" : "postgres";
}

// The first difference between two row lists, for a readable failure.
std::string firstDifference(const Rows& expected, const Rows& actual) {
    if (expected.size() != actual.size())
        return std::to_string(expected.size()) + " rows expected, " + std::to_string(actual.size()) + " read back";
    for (size_t r = 0; r < expected.size(); ++r) {
        for (size_t c = 0; c < expected[r].size(); ++c) {
            if (c >= actual[r].size() || expected[r][c] != actual[r][c])
                return "row " + std::to_string(r) + " column " + std::to_string(c) + ": dump [" + expected[r][c] +
                       "], target [" + (c < actual[r].size() ? actual[r][c] : "missing") + "]";
        }
    }
    return "";
}

using Rule = pdxtest::ValidityEntry;
using pdxtest::validityFile;
std::string encoded(const Field& f, const Value& v) {
    return pdxtest::encodedField(f, v);
}

class ExportTest : public ::testing::TestWithParam<TargetKind> {
protected:
    void SetUp() override {
        if (GetParam() == TargetKind::Postgres) {
            if (pdxtest::postgresSkipped()) GTEST_SKIP() << "PDX_SKIP_POSTGRES=1";
            server_ = std::make_unique<pdxtest::PostgresServer>();
        }
    }

    // A new, empty destination: an SQLite file, or a database on the server.
    std::string newDestination(const std::string& name) {
        if (GetParam() == TargetKind::Sqlite) return (tmp_ / (name + ".sqlite")).string();
        server_->createDatabase(name);
        return name;
    }
    std::string address(const std::string& destination) const {
        return GetParam() == TargetKind::Sqlite ? destination : server_->url(destination);
    }
    pdxtest::RunResult exportTo(const fs::path& dir, const std::string& destination,
                                std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"export", dir.string(), "--to", kindName(GetParam()), address(destination)};
        args.insert(args.end(), extra.begin(), extra.end());
        return pdxtest::runPdx(args);
    }
    std::unique_ptr<pdxexport::Target> openTarget(const std::string& destination) {
        if (GetParam() == TargetKind::Sqlite) return std::make_unique<pdxexport::SqliteTarget>(destination);
        return std::make_unique<pdxexport::PostgresTarget>(server_->url(destination));
    }
    std::string query(const std::string& destination, const std::string& sql) {
        std::string out =
            GetParam() == TargetKind::Sqlite ? pdxtest::sqlite(destination, sql) : server_->psql(destination, sql);
        for (char& c : out)
            if (c == '\x1f') c = '|';
        out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
        std::replace(out.begin(), out.end(), '\x1e', ';');
        if (!out.empty() && out.back() != ';') out += ';';  // psql separates rows, sqlite3 ends them
        return out;
    }
    std::optional<Rows> back(const std::string& destination, const fs::path& dir, const std::string& table) {
        auto catalog = pdx::listTables(dir);
        auto fields = pdxtest::tableFields(pdx::findTable(catalog, table)->path);
        return pdxtest::readBack(GetParam(), destination, server_.get(), table, fields);
    }
    // Every table of `dir` that pdx can dump reads back equal; the others are not there.
    void expectFolderEqual(const fs::path& dir, const std::string& destination, const std::string& err) {
        for (const auto& t : pdx::listTables(dir)) {
            SCOPED_TRACE(t.name);
            auto dump = pdxtest::dumpRows(dir, t.name);
            auto read = back(destination, dir, t.name);
            if (!dump) {
                EXPECT_FALSE(read) << "a table pdx cannot read is in the target";
                EXPECT_THAT(err, HasSubstr("失敗: " + t.name + ": "));
                continue;
            }
            ASSERT_TRUE(read) << "missing in the target";
            EXPECT_EQ("", firstDifference(*dump, *read));
            std::string n = std::to_string(dump->size());
            EXPECT_THAT(err, HasSubstr(t.name + ": " + n + " / " + n + " 行 (100%)"));
        }
    }
    fs::path demo() {
        fs::path dir = tmp_ / "demo";
        auto r = pdxtest::runPdx({"sample", dir.string()});
        EXPECT_EQ(0, r.exitStatus) << r.err;
        return dir;
    }

    pdxtest::TempDir tmp_{"export"};
    std::unique_ptr<pdxtest::PostgresServer> server_;
};

TEST_P(ExportTest, DemoAndEverySampleTableReadBackAsPdxDumpsThem) {
    std::vector<fs::path> folders = {demo()};
    std::set<fs::path> sampleDirs;
    for (const auto& rel : pdxtest::allSampleTables()) sampleDirs.insert(pdxtest::samplePath(rel).parent_path());
    int n = 0;
    for (const auto& from : sampleDirs) {
        fs::path dir = tmp_ / ("s" + std::to_string(n++));
        fs::create_directory(dir);
        pdxtest::copyFolder(from, dir);
        folders.push_back(dir);
    }
    n = 0;
    for (const auto& dir : folders) {
        SCOPED_TRACE(dir.string());
        std::string destination = newDestination("d" + std::to_string(n++));
        auto r = exportTo(dir, destination);
        bool unreadable = false;
        for (const auto& t : pdx::listTables(dir))
            unreadable |= pdxtest::runPdx({"dump", dir.string(), t.name}).exitStatus != 0;
        EXPECT_EQ(unreadable ? 1 : 0, r.exitStatus) << r.err;
        expectFolderEqual(dir, destination, r.err);
    }
}

// A table made to hold what gets lost most easily on the way: 32-digit BCD, dates before 1900
// and at year 1, milliseconds, text with quotes, tabs, newlines and backslashes, blobs of any bytes.
TEST_P(ExportTest, EdgeValuesGoOverUnchanged) {
    fs::path dir = tmp_ / "edge";
    fs::create_directory(dir);
    std::vector<Field> fields = {
        {"Id", FieldType::AutoIncrement, 0}, {"Wide", FieldType::Bcd, 2},     {"Fine", FieldType::Bcd, 32},
        {"Day", FieldType::Date, 0},         {"At", FieldType::Timestamp, 0}, {"Clock", FieldType::Time, 0},
        {"Name", FieldType::Alpha, 30},      {"Note", FieldType::Memo, 20},   {"Blob", FieldType::Binary, 10},
        {"Raw", FieldType::Bytes, 4},        {"N", FieldType::Number, 0},     {"Money", FieldType::Currency, 0}};
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.codePage = 932;
    pdx::createTable(dir / "EDGE.DB", fields, o);
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += char(i);
    {
        pdx::TableWriter w(dir / "EDGE.DB");
        w.insert({Value(), pdx::Decimal{"-123456789012345678901234567890.12"},
                  pdx::Decimal{"0.12345678901234567890123456789012"}, pdx::Date{pdx::daysFromCivil(1850, 2, 28)},
                  pdx::Timestamp{double(int64_t(pdx::daysFromCivil(1899, 12, 31)) * 86400000 + 45296789)},
                  pdx::Time{86399999}, std::string("\"引用\", 'a'\\b"), std::string("一行目\n\t二行目 \\N \r\n"),
                  pdx::Bytes{allBytes}, pdx::Bytes{std::string("\0\n\t\\", 4)}, 0.1 + 0.2, 1234.005});
        w.insert({Value(), pdx::Decimal{"0.00"}, Value(), pdx::Date{pdx::daysFromCivil(1, 1, 1)},
                  pdx::Timestamp{double(int64_t(pdx::daysFromCivil(1, 1, 1)) * 86400000)}, pdx::Time{0}, Value(),
                  Value(), Value(), Value(), -1e300, -0.01});
        // Numbers whose shortest text has an exponent, tiny and huge ones, and dates and times
        // before 2000 (PostgreSQL's binary forms count from there).
        w.insert({Value(), pdx::Decimal{"-0.05"}, pdx::Decimal{"-0.00000000000000000000000000000001"},
                  pdx::Date{pdx::daysFromCivil(1582, 10, 4)},
                  pdx::Timestamp{double(int64_t(pdx::daysFromCivil(1969, 7, 20)) * 86400000 + 73800123)},
                  pdx::Time{1}, Value(), Value(), Value(), Value(), 5e-324, 1e21});
        w.insert({Value(), pdx::Decimal{"10000.00"}, Value(), pdx::Date{pdx::daysFromCivil(9999, 12, 31)},
                  pdx::Timestamp{double(int64_t(pdx::daysFromCivil(2000, 1, 1)) * 86400000 - 1)}, Value(), Value(),
                  Value(), Value(), Value(), 1.7976931348623157e308, 1.5e-07});
        w.insert({Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), 1.5e-07,
                  -1.2345e300});
        w.insert({Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), -0.0,
                  5e-324});
        w.insert(std::vector<Value>(fields.size()));
        w.commit();
    }
    std::string destination = newDestination("edge");
    auto r = exportTo(dir, destination);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    expectFolderEqual(dir, destination, r.err);
}

TEST_P(ExportTest, TypesKeysIndexesAndTheIdentityCounter) {
    fs::path dir = demo();
    fs::path firstb = tmp_ / "firstb";
    fs::create_directory(firstb);
    pdxtest::copyTable(
        pdxtest::samplePath("delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/Firstb.db"), firstb);
    std::string destination = newDestination("types");
    ASSERT_EQ(0, exportTo(dir, destination).exitStatus);
    auto r = exportTo(firstb, destination, {"Firstb"});
    ASSERT_EQ(0, r.exitStatus) << r.err;

    bool lite = GetParam() == TargetKind::Sqlite;
    std::string columns =
        lite ? query(destination, "SELECT name || ' ' || type || ' ' || pk FROM pragma_table_info('受注明細')")
             : query(
                   destination,
                   "SELECT a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || ' ' || "
                   "(a.attnum = ANY (i.indkey))::int FROM pg_attribute a JOIN pg_index i ON i.indrelid = a.attrelid "
                   "AND i.indisprimary WHERE a.attrelid = '\"受注明細\"'::regclass AND a.attnum > 0 ORDER BY a.attnum");
    EXPECT_EQ(lite ? "受注番号 INTEGER 1;行番号 SMALLINT 2;商品ID INTEGER 0;数量 SMALLINT 0;単価 NUMERIC 0;小計 DOUBLE "
                     "0;記録日時 TIMESTAMP 0;"
                   : "受注番号 integer 1;行番号 smallint 1;商品ID integer 0;数量 smallint 0;単価 numeric 0;小計 double "
                     "precision 0;記録日時 timestamp without time zone 0;",
              columns);
    // A composite secondary index of Firstb (.XG0, "iNPB") comes over with its fields in order.
    std::string index = lite
                            ? query(destination, "SELECT group_concat(name, ',') FROM pragma_index_info('Firstb_iNPB')")
                            : query(destination, "SELECT indexdef FROM pg_indexes WHERE indexname = 'Firstb_iNPB'");
    EXPECT_THAT(index, HasSubstr(lite ? "Name,Post,BirthDay" : "(\"Name\", \"Post\", \"BirthDay\")"));

    // A new row without a number goes on from the table's counter.
    pdx::Table orders(dir / "受注.DB");
    int64_t next = int64_t(orders.header().autoIncrement) + 1;
    std::string id = lite ? query(destination, "INSERT INTO 受注 (顧客番号) VALUES (1); SELECT max(受注番号) FROM 受注")
                          : query(destination, "INSERT INTO \"受注\" (\"顧客番号\") VALUES (1) RETURNING \"受注番号\"");
    EXPECT_EQ(std::to_string(next) + ";", id);
}

// Indexes come over as the engine reads them: the fields a restructured table's index holds,
// found by name where its stored field numbers now name others (events.xg0 stores 3 and 4, now
// Event_Name and Event_Date), and an index whose files are named in another case than the table.
TEST_P(ExportTest, IndexesComeOverWithTheFieldsTheEngineReads) {
    fs::path dir = tmp_ / "indexes";
    fs::create_directory(dir);
    pdxtest::copyTable(
        pdxtest::samplePath("delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/events.db"), dir);
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.DB"), dir);
    fs::rename(dir / "CUSTOMER.X06", dir / "customer.x06");
    fs::rename(dir / "CUSTOMER.Y06", dir / "customer.y06");
    std::string destination = newDestination("indexes");
    auto r = exportTo(dir, destination);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("索引")));

    bool lite = GetParam() == TargetKind::Sqlite;
    struct Case {
        const char* index;
        const char* lite;
        const char* postgres;
    };
    for (const Case& c : {Case{"events_Date_Time", "Event_Date,Event_Time", "(\"Event_Date\", \"Event_Time\")"},
                          Case{"CUSTOMER_City", "City", "(\"City\")"}}) {
        SCOPED_TRACE(c.index);
        std::string name = c.index;
        std::string columns =
            lite ? query(destination, "SELECT group_concat(name, ',') FROM pragma_index_info('" + name + "')")
                 : query(destination, "SELECT indexdef FROM pg_indexes WHERE indexname = '" + name + "'");
        EXPECT_THAT(columns, HasSubstr(lite ? c.lite : c.postgres));
    }
}

TEST_P(ExportTest, UpdateBringsTheTargetInStepWithInsertsChangesAndDeletes) {
    fs::path dir = demo();
    std::string destination = newDestination("step");
    ASSERT_EQ(0, exportTo(dir, destination).exitStatus);
    {
        pdx::TableWriter orders(dir / "受注.DB");
        auto first = orders.record(0);
        first[4] = 987654.0;  // 合計金額
        orders.update(0, first);
        orders.remove(5);
        auto added = orders.record(1);
        added[0] = Value();  // a new number from the counter
        orders.insert(added);
        orders.commit();
        pdx::TableWriter log(dir / "操作ログ.DB");  // unkeyed: copied again whole
        log.remove(0);
        log.commit();
    }
    // A change made in the target alone is put right as well.
    query(destination, GetParam() == TargetKind::Sqlite
                           ? "DELETE FROM 顧客 WHERE 顧客番号 = (SELECT min(顧客番号) FROM 顧客)"
                           : "DELETE FROM \"顧客\" WHERE \"顧客番号\" = "
                             "(SELECT min(\"顧客番号\") FROM \"顧客\")");
    auto r = exportTo(dir, destination, {"--update"});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("更新: 受注: 追加 1, 変更 1, 削除 1"));
    EXPECT_THAT(r.err, HasSubstr("更新: 顧客: 追加 1, 変更 0, 削除 0"));
    EXPECT_THAT(r.err, Not(HasSubstr("更新: 操作ログ")));
    expectFolderEqual(dir, destination, r.err);

    // A table whose columns the target has come to differ in is made again and copied whole.
    query(destination, "ALTER TABLE \"顧客\" ADD COLUMN extra INTEGER");
    auto again = exportTo(dir, destination, {"--update"});
    EXPECT_EQ(0, again.exitStatus) << again.err;
    EXPECT_THAT(again.err, HasSubstr("更新: 受注: 追加 0, 変更 0, 削除 0"));
    EXPECT_THAT(again.err, HasSubstr("注意: 顧客: フィールドが変わったため、表を作り直して全体を写しました"));
    expectFolderEqual(dir, destination, again.err);
    EXPECT_EQ("7;",
              query(destination, GetParam() == TargetKind::Sqlite
                                     ? "SELECT count(*) FROM pragma_table_info('顧客')"
                                     : "SELECT count(*) FROM information_schema.columns WHERE table_name = '顧客'"));
}

// A table whose file breaks off half-way fails after some of its rows went in: it leaves nothing
// of itself, the tables before and after it arrive whole, and a copy from an earlier export stays.
TEST_P(ExportTest, ATableThatFailsHalfWayLeavesNothingAndTheOthersWhole) {
    fs::path dir = demo();
    std::string fresh = newDestination("fresh"), earlier = newDestination("earlier");
    ASSERT_EQ(0, exportTo(dir, earlier).exitStatus);
    auto lines = pdxtest::dumpRows(dir, "受注明細");
    fs::resize_file(dir / "受注明細.DB", fs::file_size(dir / "受注明細.DB") / 2);
    for (const auto& destination : {fresh, earlier}) {
        SCOPED_TRACE(destination);
        for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--update"}}) {
            auto r = exportTo(dir, destination, extra);
            EXPECT_EQ(1, r.exitStatus) << r.err;
            EXPECT_THAT(r.err, HasSubstr("失敗: 受注明細: "));
            auto read = back(destination, dir, "受注明細");
            if (destination == fresh)
                EXPECT_FALSE(read);
            else
                EXPECT_TRUE(read && *read == *lines);
            for (const char* other : {"Products", "受注", "操作ログ", "顧客"})
                EXPECT_EQ(pdxtest::dumpRows(dir, other), back(destination, dir, other)) << other;
        }
    }
}

// The target's database refuses a statement, and then a row: the table's failure names the
// table, the step and the statement, with the database's own words quoted on the one line.
TEST_P(ExportTest, ARefusalOfTheTargetNamesTheTableTheStepAndTheStatement) {
    const bool sqlite = GetParam() == TargetKind::Sqlite;
    const std::string system = sqlite ? "SQLite" : "PostgreSQL";
    auto failureLine = [](const std::string& err, const std::string& table) {
        for (const auto& line : pdxtest::lines(err))
            if (line.rfind("失敗: " + table + ": ", 0) == 0) return line;
        return std::string();
    };
    fs::path dir = demo();

    std::string viewed = newDestination("viewed");
    query(viewed, "CREATE VIEW \"顧客\" AS SELECT 1 AS x");
    auto r = exportTo(dir, viewed);
    EXPECT_EQ(1, r.exitStatus) << r.err;
    std::string line = failureLine(r.err, "顧客");
    EXPECT_THAT(line, HasSubstr("失敗: 顧客: 表「顧客」の文の実行で " + system + " がエラーを返しました: "));
    EXPECT_THAT(line, HasSubstr(sqlite ? "use DROP VIEW to delete view 顧客" : "is not a table"));
    EXPECT_TRUE(line.ends_with("（文: DROP TABLE IF EXISTS \"顧客\"）")) << line;
    EXPECT_EQ(pdxtest::dumpRows(dir, "受注"), back(viewed, dir, "受注"));

    std::string frozen = newDestination("frozen");
    ASSERT_EQ(0, exportTo(dir, frozen).exitStatus);
    query(frozen, sqlite ? "CREATE TRIGGER no_rows BEFORE INSERT ON \"受注\" BEGIN SELECT RAISE(ABORT, 'rows are "
                           "frozen'); END"
                         : "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION "
                           "'rows are frozen'; END$$; CREATE TRIGGER no_rows BEFORE INSERT ON \"受注\" FOR EACH ROW "
                           "EXECUTE FUNCTION refuse()");
    {
        pdx::TableWriter orders(dir / "受注.DB");
        auto first = orders.record(0);
        first[4] = 987654.0;  // 合計金額
        orders.update(0, first);
        orders.commit();
    }
    r = exportTo(dir, frozen, {"--update"});
    EXPECT_EQ(1, r.exitStatus) << r.err;
    line = failureLine(r.err, "受注");
    EXPECT_THAT(line, HasSubstr("失敗: 受注: 表「受注」の行の書き込みで " + system + " がエラーを返しました: "));
    EXPECT_THAT(line, HasSubstr("rows are frozen"));
    EXPECT_THAT(line, HasSubstr(sqlite ? "（文: INSERT INTO \"受注\" VALUES (?, " : "（文: COPY \"受注\" ("));
    EXPECT_TRUE(line.ends_with("）")) << line;
}

// A file name that is not UTF-8 (売上 as code page 932 bytes, and a byte 932 does not decode)
// goes over read in the table's code page; the summary names it with the odd bytes as \xHH.
TEST_P(ExportTest, TableNamesThatAreNotUtf8GoOverReadInTheTablesCodePage) {
    fs::path dir = tmp_ / "bytes";
    fs::create_directory(dir);
    const std::string sales = "\x94\x84\x8F\xE3", odd = "A\xFF";
    for (const std::string& name : {sales, odd, std::string("Ok")}) {
        pdx::createTable(dir / "made.DB", {{"N", FieldType::Long, 0}}, pdx::CreateOptions{});
        {
            pdx::TableWriter w(dir / "made.DB");
            w.insert({int64_t(name.size())});
            w.commit();
        }
        fs::rename(dir / "made.DB", dir / (name + ".DB"));  // the engine makes no such name itself
    }
    const std::string destination = newDestination("bytes");
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--update"}}) {
        auto r = exportTo(dir, destination, extra);
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(pdx::text::firstInvalidUtf8(r.err), std::string::npos) << r.err;
        EXPECT_THAT(r.err, HasSubstr("注意: \\x94\\x84\\x8F\\xE3: 表名が UTF-8 ではないため、コードページ 932 で読んで "
                                     "\"売上\" にしました"));
        EXPECT_THAT(r.err,
                    HasSubstr("注意: A\\xFF: 表名が UTF-8 ではないため、コードページ 932 で読んで \"A〓\" にしました"));
        EXPECT_EQ("4;2;2;", query(destination,
                                  "SELECT \"N\" FROM \"売上\" UNION ALL SELECT \"N\" FROM \"A〓\" "
                                  "UNION ALL SELECT \"N\" FROM \"Ok\""));
    }
    const std::string names = GetParam() == TargetKind::Sqlite
                                  ? query(destination, "SELECT count(*) FROM sqlite_master WHERE type = 'table'")
                                  : query(destination, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    EXPECT_EQ("3;", names);
}

// Values a target cannot keep are named in the summary, and the exit status says something was lost.
TEST_P(ExportTest, ValuesATargetCannotKeepAreReported) {
    fs::path dir = tmp_ / "lost";
    fs::create_directory(dir);
    pdx::createTable(dir / "Lost.DB",
                     {{"N", FieldType::Number, 0}, {"D", FieldType::Date, 0}, {"M", FieldType::Memo, 20}},
                     pdx::CreateOptions{});
    {
        pdx::TableWriter w(dir / "Lost.DB");
        w.insert({1.5, pdx::Date{pdx::daysFromCivil(2000, 1, 1)}, std::string("前\0後", 7)});
        w.insert({2.5, pdx::Date{pdx::daysFromCivil(2000, 1, 2)}, Value()});
        w.commit();
    }
    // The writer refuses both values; they are put into the second record's bytes directly:
    // a NaN (0x7FF8..., top bit set as stored) and a day of the year 5000 BC.
    pdx::Table t(dir / "Lost.DB");
    uint64_t second = t.header().headerSize + 6 + t.header().recordSize;
    pdxtest::patchBytes(dir / "Lost.DB", second, std::string("\xFF\xF8\0\0\0\0\0\0", 8));
    uint32_t day = uint32_t(pdx::daysFromCivil(-4999, 1, 1)) ^ 0x80000000u;
    std::string be = {char(day >> 24), char(day >> 16), char(day >> 8), char(day)};
    pdxtest::patchBytes(dir / "Lost.DB", second + 8, be);

    std::string destination = newDestination("lost");
    auto r = exportTo(dir, destination);
    EXPECT_EQ(1, r.exitStatus) << r.err;
    bool lite = GetParam() == TargetKind::Sqlite;
    EXPECT_THAT(
        r.err,
        HasSubstr(lite ? "失われた値: Lost.N: NaN は SQLite に入らないため空にしました (1 件, 最初はレコード 2)"
                       : "失われた値: Lost.D: PostgreSQL の範囲外の日付を空にしました (1 件, 最初はレコード 2)"));
    EXPECT_EQ(lite ? "1.5|2000-01-01;|-4999-01-01;" : "1.5|2000-01-01;NaN|;",
              query(destination, "SELECT \"N\", \"D\" FROM \"Lost\" ORDER BY \"D\" IS NULL, \"D\" DESC"));
    // PostgreSQL text cannot hold NUL: the memo keeps what comes before it, and that is reported.
    if (!lite)
        EXPECT_THAT(r.err,
                    HasSubstr("失われた値: Lost.M: PostgreSQL の文字列は NUL 文字を持てないため、その前で切りました "
                              "(1 件, 最初はレコード 1)"));
    EXPECT_EQ(lite ? "E5898D00E5BE8C;" : "e5898d;",
              query(destination,
                    lite ? "SELECT hex(M) FROM Lost WHERE M IS NOT NULL"
                         : "SELECT encode(convert_to(\"M\", 'UTF8'), 'hex') FROM \"Lost\" WHERE \"M\" IS NOT NULL"));
}

TEST_P(ExportTest, ValidityChecksBecomeConstraintsUnlessOldRowsBreakThem) {
    fs::path dir = tmp_ / "val";
    fs::create_directory(dir);
    std::vector<Field> fields = {{"Id", FieldType::Long, 0},
                                 {"Qty", FieldType::Short, 0},
                                 {"Due", FieldType::Date, 0},
                                 {"Note", FieldType::Alpha, 10},
                                 {"Kind", FieldType::Alpha, 4}};
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(dir / "T.DB", fields, o);
    fields = pdx::Table(dir / "T.DB").header().schema.fields;
    {
        // Written before the rules: the second row's Qty is above the maximum the rules set.
        pdx::TableWriter w(dir / "T.DB");
        w.insert({int64_t(1), int64_t(5), pdx::Date{pdx::daysFromCivil(2001, 1, 1)}, std::string("a"), Value()});
        w.insert({int64_t(2), int64_t(150), pdx::Date{pdx::daysFromCivil(2002, 1, 1)}, std::string("it's"), Value()});
        w.commit();
    }
    pdx::Date from{pdx::daysFromCivil(2000, 1, 1)};
    pdxtest::writeFile(
        dir / "T.VAL",
        validityFile(fields, {{1, false, encoded(fields[1], int64_t(1)), encoded(fields[1], int64_t(99))},
                              {2, false, encoded(fields[2], from)},
                              {3, true},
                              {4, false, "", "", encoded(fields[4], std::string("o'k"))}}));

    std::string destination = newDestination("val");
    auto r = exportTo(dir, destination);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("T.Qty: 既にある行が入力規則（最大値）を満たさないため、その制約は付けていません"));
    EXPECT_EQ("1|5;2|150;", query(destination, "SELECT \"Id\", \"Qty\" FROM \"T\" ORDER BY 1"));

    auto insert = [&](const std::string& values) {
        query(destination, "INSERT INTO \"T\" (\"Id\", \"Qty\", \"Due\", \"Note\") VALUES (" + values + ")");
    };
    EXPECT_ANY_THROW(insert("3, 0, '2003-01-01', 'x'")) << "below the minimum";
    EXPECT_ANY_THROW(insert("3, 5, '1999-12-31', 'x'")) << "before the first date";
    EXPECT_ANY_THROW(insert("3, 5, '2003-01-01', NULL")) << "required";
    insert("3, 500, '2003-01-01', 'x'");  // the maximum the old row breaks is not held
    EXPECT_EQ("o'k;", query(destination, "SELECT \"Kind\" FROM \"T\" WHERE \"Id\" = 3"));

    // --update keeps the table, constraints and all, and brings new rows over.
    {
        pdx::TableWriter w(dir / "T.DB");
        w.insert({int64_t(4), int64_t(7), pdx::Date{pdx::daysFromCivil(2004, 1, 1)}, std::string("d"), Value()});
        w.commit();
    }
    r = exportTo(dir, destination, {"--update"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("1;2;4;", query(destination, "SELECT \"Id\" FROM \"T\" ORDER BY 1"));
    EXPECT_ANY_THROW(insert("5, 0, '2003-01-01', 'x'"));

    // A second .VAL whose name differs only in case: which one holds the rules is not known, so
    // none go over, and the export says so.
    fs::copy_file(dir / "T.VAL", dir / "t.val");
    destination = newDestination("val-twice");
    r = exportTo(dir, destination);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("注意: T: 入力規則のファイルが 2 つ（"));
    EXPECT_THAT(r.err, HasSubstr("t.val"));
    insert("5, 0, '2003-01-01', NULL");  // no minimum, no required field
}

// Sample tables another program gave required fields: the target holds them to it.
TEST_P(ExportTest, RequiredFieldsOfSampleTablesAreNotNull) {
    fs::path dir = tmp_ / "joins";
    fs::create_directory(dir);
    pdxtest::copyFolder(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins/C.DB").parent_path(), dir);
    std::string destination = newDestination("joins");
    auto r = exportTo(dir, destination);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("multiple.A: 入力規則の書式（ピクチャ）は書き出し先が持てないため移していません"));
    expectFolderEqual(dir, destination, r.err);
    EXPECT_ANY_THROW(query(destination, "INSERT INTO \"C\" (\"C\", \"A\") VALUES (99, NULL)"));
    EXPECT_ANY_THROW(query(destination, "INSERT INTO \"paradox-ascii\" VALUES (NULL)"));
    query(destination, "INSERT INTO \"C\" (\"C\", \"A\") VALUES (99, 1)");
}

TEST_P(ExportTest, CommandLineMistakesWriteNothing) {
    fs::path dir = demo();
    std::string file = (tmp_ / "never.sqlite").string();
    EXPECT_EQ(2, pdxtest::runPdx({"export", dir.string(), file}).exitStatus);
    EXPECT_EQ(2, pdxtest::runPdx({"export", dir.string(), "--to", "mysql", file}).exitStatus);
    EXPECT_EQ(2, pdxtest::runPdx({"export", dir.string(), "--to", "sqlite"}).exitStatus);
    auto missing = pdxtest::runPdx({"export", dir.string(), "NoSuchTable", "--to", "sqlite", file});
    EXPECT_EQ(1, missing.exitStatus);
    EXPECT_THAT(missing.err, HasSubstr("NoSuchTable"));
    EXPECT_FALSE(fs::exists(file));
}

// Paradox lets key fields be blank. The row with the blank key goes over (PostgreSQL gets a
// unique index in place of a primary key, and says so) and is found by its key on --update,
// even when the target has come to hold that key twice.
TEST_P(ExportTest, ABlankKeyGoesOverAndIsKeptInStep) {
    fs::path dir = tmp_ / "blank";
    fs::create_directory(dir);
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(dir / "Blank.DB", {{"Code", FieldType::Alpha, 5}, {"Note", FieldType::Alpha, 10}}, o);
    {
        pdx::TableWriter w(dir / "Blank.DB");
        w.insert({Value(), std::string("blank")});
        w.insert({std::string("A1"), std::string("one")});
        w.insert({std::string("B2"), std::string("two")});
        w.commit();
    }
    std::string destination = newDestination("blank");
    auto r = exportTo(dir, destination);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    if (GetParam() == TargetKind::Postgres)
        EXPECT_THAT(r.err, HasSubstr("注意: Blank: 主キーに空の値があるため、主キーの代わりに一意索引を付けました"));
    expectFolderEqual(dir, destination, r.err);
    {
        pdx::TableWriter w(dir / "Blank.DB");
        w.update(1, {std::string("A1"), std::string("changed")});
        w.remove(2);
        w.commit();
    }
    // A second blank-key row, which the target's key lets in: it goes, and the first comes back.
    query(destination, "INSERT INTO \"Blank\" VALUES (NULL, 'extra')");
    auto step = exportTo(dir, destination, {"--update"});
    EXPECT_EQ(0, step.exitStatus) << step.err;
    EXPECT_THAT(step.err, HasSubstr("更新: Blank: 追加 0, 変更 2, 削除 1"));
    expectFolderEqual(dir, destination, step.err);
}

fs::path joinsFolder(const fs::path& to) {
    fs::create_directory(to);
    pdxtest::copyFolder(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins"), to);
    return to;
}

// The table's foreign keys as "child columns>parent(parent columns) update rule", sorted.
std::string foreignKeysQuery(TargetKind kind, const std::string& table) {
    if (kind == TargetKind::Sqlite)
        return "SELECT group_concat(f, ';') FROM (SELECT group_concat(\"from\", ',') || '>' || \"table\" || '(' || "
               "group_concat(\"to\", ',') || ') ' || on_update AS f FROM (SELECT * FROM pragma_foreign_key_list('" +
               table + "') ORDER BY id, seq) GROUP BY id ORDER BY 1)";
    std::string columns =
        "(SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM unnest({}) WITH ORDINALITY k(att, n) "
        "JOIN pg_attribute a ON a.attrelid = {r} AND a.attnum = k.att)";
    auto of = [&](const char* keys, const char* rel) {
        std::string s = columns;
        s.replace(s.find("{}"), 2, keys);
        s.replace(s.find("{r}"), 3, rel);
        return s;
    };
    return "SELECT string_agg(f, ';' ORDER BY f) FROM (SELECT " + of("c.conkey", "c.conrelid") +
           " || '>' || p.relname || '(' || " + of("c.confkey", "c.confrelid") +
           " || ') ' || CASE c.confupdtype WHEN 'c' THEN 'CASCADE' ELSE 'NO ACTION' END AS f FROM pg_constraint c "
           "JOIN pg_class p ON p.oid = c.confrelid WHERE c.contype = 'f' AND c.conrelid = to_regclass('\"" +
           table + "\"')) x";
}

std::string keysOf(std::string out) {
    if (!out.empty() && out.back() == ';') out.pop_back();  // psql gives nothing for NULL
    return out;
}

// The referential integrity rules of other programs' tables arrive as foreign keys the target
// holds new rows to, and survive --update, twice, whether the tables are kept in step or made again.
TEST_P(ExportTest, ReferentialIntegrityBecomesForeignKeys) {
    fs::path dir = joinsFolder(tmp_ / "joins");
    std::string destination = newDestination("joins");
    struct Case {
        const char* table;
        const char* keys;
    };
    const Case cases[] = {
        {"fk1", "FK>primary(ID) CASCADE"},
        {"fk2", "FK>primary(ID) NO ACTION"},
        {"fk3", "FK2>primary(ID) NO ACTION"},
        {"fk4", "FK1,FK>two(ID1,ID2) CASCADE"},
        {"multiple", "FK2>primary(ID) CASCADE;FK>primary(ID) CASCADE"},
        {"to_multiple", "FK>multiple(ID) CASCADE"},
        {"C", "A>A(A) CASCADE;B>B(B) CASCADE"},
        {"primary", ""},
        {"two", ""},
    };
    std::string on = GetParam() == TargetKind::Sqlite ? "PRAGMA foreign_keys = ON; " : "";
    auto keysOf = [&](const std::string& to, const char* table) {
        return ::keysOf(query(to, foreignKeysQuery(GetParam(), table)));
    };
    auto check = [&](const std::string& err) {
        expectFolderEqual(dir, destination, err);
        for (const auto& c : cases) EXPECT_EQ(c.keys, keysOf(destination, c.table)) << c.table;
        EXPECT_ANY_THROW(query(destination, on + "INSERT INTO \"fk1\" (\"ID\", \"FK\") VALUES (100, 12345)"));
        EXPECT_ANY_THROW(query(destination, on + "INSERT INTO \"C\" (\"C\", \"A\", \"B\") VALUES (9, 1, 999)"));
        EXPECT_ANY_THROW(query(destination, on + "DELETE FROM \"A\" WHERE \"A\" = 1")) << "C holds it";
        query(destination, on + "INSERT INTO \"C\" (\"C\", \"A\", \"B\") VALUES (9, 1, NULL)");
        query(destination, "DELETE FROM \"C\" WHERE \"C\" = 9");
        for (const char* note : {"参照整合性", "NOT VALID", "にない行", "付け直せ", "付けられ"})
            EXPECT_THAT(err, Not(HasSubstr(note)));
    };
    auto r = exportTo(dir, destination);
    ASSERT_EQ(0, r.exitStatus) << r.err;
    check(r.err);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The parents are made again (their columns differ) under children that keep their rows.
        query(destination, "ALTER TABLE \"A\" ADD COLUMN extra INTEGER");
        query(destination, "ALTER TABLE \"two\" ADD COLUMN extra INTEGER");
        r = exportTo(dir, destination, {"--update"});
        ASSERT_EQ(0, r.exitStatus) << r.err;
        EXPECT_THAT(r.err, HasSubstr("更新: C: 追加 0, 変更 0, 削除 0"));
        EXPECT_THAT(r.err, HasSubstr("注意: A: フィールドが変わったため"));
        check(r.err);
    }
}

// --update takes away, in a parent kept in step, a row that a child row in the target still
// names, before that child is brought in step too: neither fails, and the keys end up whole.
TEST_P(ExportTest, UpdateRemovesAParentRowAChildStillNamesUntilItsTurn) {
    fs::path dir = joinsFolder(tmp_ / "steps");
    std::string destination = newDestination("steps");
    ASSERT_EQ(0, exportTo(dir, destination).exitStatus);
    query(destination, "INSERT INTO \"primary\" (\"ID\", \"Name\") VALUES (7, 'p')");
    query(destination, "INSERT INTO \"multiple\" (\"ID\", \"FK\", \"A\") VALUES (50, 7, 'a')");
    query(destination, "INSERT INTO \"to_multiple\" (\"ID\", \"FK\") VALUES (60, 50)");
    auto r = exportTo(dir, destination, {"--update"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("更新: multiple: 追加 0, 変更 0, 削除 1"));
    EXPECT_THAT(r.err, HasSubstr("更新: to_multiple: 追加 0, 変更 0, 削除 1"));
    expectFolderEqual(dir, destination, r.err);
    EXPECT_EQ("FK>multiple(ID) CASCADE", keysOf(query(destination, foreignKeysQuery(GetParam(), "to_multiple"))));
    if (GetParam() == TargetKind::Postgres)
        EXPECT_EQ("0;",
                  query(destination, "SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND NOT convalidated"));
}

// Child rows without their parent, which other programs' files can hold, all go over: the
// constraint is kept NOT VALID (PostgreSQL) or the rows are counted (SQLite), and said so.
TEST_P(ExportTest, ChildRowsWithoutTheirParentKeepTheirRowsAndAreReported) {
    fs::path dir = joinsFolder(tmp_ / "orphans");
    // A made again empty: the three rows of C name parents that are gone.
    auto fields = pdx::Table(dir / "A.db").header().schema.fields;
    for (const char* f : {"A.db", "A.PX"}) fs::remove(dir / f);
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(dir / "A.db", fields, o);
    std::string destination = newDestination("orphans");
    auto r = exportTo(dir, destination, {"A", "B", "C"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ("3;", query(destination, "SELECT count(*) FROM \"C\""));
    if (GetParam() == TargetKind::Sqlite) {
        EXPECT_THAT(r.err, HasSubstr("注意: C: 外部キー C_Reference A_1 の親 A にない行が 3 行あります"));
    } else {
        EXPECT_THAT(r.err, HasSubstr("注意: C: 外部キー C_Reference A_1 の親 A にない行があるため、NOT VALID"));
        EXPECT_EQ("C_Reference A_1|f;C_Reference B_2|t;",
                  query(destination,
                        "SELECT conname, convalidated FROM pg_constraint WHERE contype = 'f' "
                        "AND conrelid = to_regclass('\"C\"') ORDER BY 1"));
        EXPECT_ANY_THROW(query(destination, "INSERT INTO \"C\" (\"C\", \"A\") VALUES (9, 7)")) << "new rows are held";
    }
    EXPECT_THAT(r.err, Not(HasSubstr("C_Reference B_2")));

    // Only the child: its parents are not in the run, as the summary says.
    std::string alone = newDestination("alone");
    r = exportTo(dir, alone, {"C"});
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("参照整合性 Reference A の親表 A.db を書き出さないため、外部キーとして移していません"));
    EXPECT_EQ("", keysOf(query(alone, foreignKeysQuery(GetParam(), "C"))));
}

INSTANTIATE_TEST_SUITE_P(Targets, ExportTest, ::testing::Values(TargetKind::Sqlite, TargetKind::Postgres),
                         [](const auto& info) { return kindName(info.param); });

// The server goes away while a table's rows are on their way: that table is not there when the
// server is back, the tables before it are whole, and the export says it failed.
// Another program writes a table while it is being copied: the copy starts again and takes the
// table as it then is, never rows of two states; a table that keeps changing fails, leaving nothing.
// A file that is no SQLite database is refused when the target opens, with an error of the
// project's root that names the file.
TEST(ExportSqlite, AFileThatIsNoDatabaseIsRefusedNamingIt) {
    pdxtest::TempDir dir("nodb");
    const fs::path file = dir / "notes.sqlite";
    pdxtest::writeFile(file, std::string(4096, 'x'));
    try {
        pdxexport::SqliteTarget target(file.string());
        FAIL() << "opened";
    } catch (const pdx::Error& e) {
        EXPECT_THAT(e.message(), HasSubstr("SQLite データベース " + file.string() + " を開けません: "));
    }
}

TEST(ExportSqlite, ATableChangedWhileCopiedIsCopiedAgainWhole) {
    pdxtest::TempDir dir("changing");
    pdx::CreateOptions options;
    pdx::createTable(dir / "T.DB", {{"n", FieldType::Long, 0}}, options);
    {
        pdx::TableWriter w(dir / "T.DB");
        for (int64_t i = 0; i < 10000; ++i) w.insert({i});
        w.commit();
    }
    auto otherWrites = [&] {
        pdx::TableWriter w(dir / "T.DB");
        w.remove(0);
        w.insert({int64_t(-1)});
        w.commit();
    };
    for (int changes : {1, 3}) {
        SCOPED_TRACE(std::to_string(changes) + " changes");
        const std::string file = (dir / ("out" + std::to_string(changes) + ".sqlite")).string();
        pdxexport::SqliteTarget target(file);
        pdxexport::Options options;
        int made = 0;
        options.progress = [&](const std::string&, int64_t rows, int64_t total) {
            if (rows > 0 && rows < total && made < changes) {
                otherWrites();
                ++made;
            }
        };
        auto summary = pdxexport::exportFolder(dir.path(), target, options);
        ASSERT_EQ(1u, summary.tables.size());
        auto read = pdxtest::readBack(TargetKind::Sqlite, file, nullptr, "T", pdxtest::tableFields(dir / "T.DB"));
        if (changes == 1) {
            EXPECT_EQ("", summary.tables[0].error);
            EXPECT_FALSE(summary.lost());
            EXPECT_EQ(pdxtest::dumpRows(dir.path(), "T"), read);
        } else {
            EXPECT_THAT(summary.tables[0].error, HasSubstr("書き出しの途中でほかの処理に変更されました"));
            EXPECT_TRUE(summary.lost());
            EXPECT_FALSE(read);
        }
    }
}

// A server that cannot be reached at any of the places the address names: one line, saying
// what was tried (every place, the database, the user), with libpq's words for each place.
TEST(ExportPostgres, AFailedConnectionIsOneLineSayingWhatWasTried) {
    pdxtest::TempDir dir("pg-unreachable");
    pdx::createTable(dir / "T.DB", {{"A", FieldType::Long, 0}}, pdx::CreateOptions{});
    const std::string nowhere = (dir / "no-server-a").string() + "," + (dir / "no-server-b").string();
    auto r = pdxtest::runPdx(
        {"export", dir.path().string(), "--to", "postgres", "postgresql:///ledger?host=" + nowhere + "&user=clerk"});
    EXPECT_EQ(1, r.exitStatus) << r.err;
    std::string line;
    for (std::istringstream lines(r.err); std::getline(lines, line);)
        if (line.find("PostgreSQL に接続できません") != std::string::npos) break;
    ASSERT_THAT(line, HasSubstr("PostgreSQL に接続できません（")) << r.err;
    const std::vector<std::string> tried = {"データベース ledger", "ユーザー clerk", "ホスト " + nowhere,
                                            (dir / "no-server-a").string() + "/.s.PGSQL",
                                            (dir / "no-server-b").string() + "/.s.PGSQL"};
    for (const std::string& what : tried)
        EXPECT_THAT(line, HasSubstr(what)) << r.err;
    EXPECT_EQ(r.err.find("\t"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(ExportPostgres, ServerStoppedDuringATable) {
    if (pdxtest::postgresSkipped()) GTEST_SKIP() << "PDX_SKIP_POSTGRES=1";
    pdxtest::PostgresServer server;
    pdxtest::TempDir dir("stop");
    const std::string db = "leonhad_paradoxdriver/src/test/resources/";
    pdxtest::copyTable(pdxtest::samplePath(db + "db/AREACODE.DB"), dir.path());
    pdxtest::copyTable(pdxtest::samplePath(db + "db/CONTACTS.DB"), dir.path());
    fs::copy_file(pdxtest::samplePath(db + "areas/ZIPCODES.DB"), dir / "BIG.DB");  // 43185 rows

    pdxexport::PostgresTarget target(server.url());
    pdxexport::Options options;
    bool stopped = false;
    options.progress = [&](const std::string& table, int64_t rows, int64_t total) {
        if (table == "BIG" && rows > 0 && rows < total && !stopped) {
            server.stop(true);
            stopped = true;
        }
    };
    auto summary = pdxexport::exportFolder(dir.path(), target, options);
    ASSERT_TRUE(stopped);
    server.start();
    EXPECT_TRUE(summary.lost());
    ASSERT_EQ(3u, summary.tables.size());
    EXPECT_EQ("", summary.tables[0].error);
    EXPECT_NE("", summary.tables[1].error);
    auto fields = [&](const std::string& t) { return pdxtest::tableFields(dir / (t + ".DB")); };
    EXPECT_EQ(pdxtest::dumpRows(dir.path(), "AREACODE"),
              pdxtest::readBack(TargetKind::Postgres, "postgres", &server, "AREACODE", fields("AREACODE")));
    EXPECT_FALSE(pdxtest::readBack(TargetKind::Postgres, "postgres", &server, "BIG", fields("BIG")));
}

}  // namespace

namespace {

// PostgreSQL holds names of at most 63 bytes; 25 kanji are 75 in UTF-8. Longer names are cut at
// a character boundary, names that then meet get a number, and the summary says so.
TEST(ExportPostgres, LongJapaneseNamesAreCutAndReported) {
    if (pdxtest::postgresSkipped()) GTEST_SKIP() << "PDX_SKIP_POSTGRES=1";
    pdxtest::PostgresServer server;
    pdxtest::TempDir dir("names");
    const std::string cutTable = "取引先別月次売上集計表二千二十三年度上期分";  // 21 kanji, 63 bytes
    const std::string table = cutTable + "確定版";
    const std::string field = "取引先担当者連絡先電話番号代表番号其他備考欄一";  // 23 kanji
    pdx::createTable(dir / (table + ".DB"),
                     {{field + "甲", FieldType::Alpha, 10}, {field + "乙", FieldType::Alpha, 10}},
                     pdx::CreateOptions{});
    {
        pdx::TableWriter w(dir / (table + ".DB"));
        w.insert({std::string("a"), std::string("b")});
        w.commit();
    }
    auto r = pdxtest::runPdx({"export", dir.path().string(), "--to", "postgres", server.url()});
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_THAT(r.err, HasSubstr("注意: " + table + ": 表名が長すぎるため \"" + cutTable + "\" にしました"));
    const std::string first = "取引先担当者連絡先電話番号代表番号其他備考";   // 63 bytes
    const std::string second = "取引先担当者連絡先電話番号代表番号其他備_2";  // cut further for its number
    EXPECT_THAT(r.err, HasSubstr(field + "甲: 列名を \"" + first + "\" にしました"));
    EXPECT_THAT(r.err, HasSubstr(field + "乙: 列名を \"" + second + "\" にしました"));
    EXPECT_EQ(
        "a\x1f"
        "b",
        server.psql("postgres", "SELECT \"" + first + "\", \"" + second + "\" FROM \"" + cutTable + "\""));
}

}  // namespace

namespace {

// A view of the user's own on an exported table: copying the table again would have to drop
// the view. It does not; the table stays as it was and the export says why it failed.
TEST(ExportPostgres, AViewOnATableKeepsTheTableAndTheViewAndSaysWhy) {
    if (pdxtest::postgresSkipped()) GTEST_SKIP() << "PDX_SKIP_POSTGRES=1";
    pdxtest::PostgresServer server;
    pdxtest::TempDir dir("view");
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/AREACODE.DB"), dir.path());
    std::vector<std::string> args = {"export", dir.path().string(), "--to", "postgres", server.url()};
    ASSERT_EQ(0, pdxtest::runPdx(args).exitStatus);
    server.psql("postgres", "CREATE VIEW codes AS SELECT * FROM \"AREACODE\"");
    auto r = pdxtest::runPdx(args);
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_THAT(r.err, HasSubstr("失敗: AREACODE: "));
    EXPECT_EQ("135", server.psql("postgres", "SELECT count(*) FROM codes"));
}

}  // namespace
