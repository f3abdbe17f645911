// Writing a result to CSV and to an Excel workbook: the bytes of the CSV, the cells of the
// workbook as Excel reads them (its sheet XML, taken out with unzip), and that a failed or
// stopped export leaves no file.
#include <gtest/gtest.h>


#include "engine/error.h"
#include "engine/sql/connection.h"
#include "export/file_export.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdxexport::FileKind;

// Rows given in advance; a cell may be unreadable. Counts the reads.
class Rows : public pdx::sql::Result {
public:
    // Without a count the row count is the size of rows. A count given on its own lets a test
    // claim a huge result without building it; reading past the rows held then throws
    // std::out_of_range from at().
    Rows(std::vector<std::string> names, std::vector<std::vector<pdx::FieldRead>> rows, int64_t count = -1)
        : rows_(std::move(rows)), count_(count < 0 ? int64_t(rows_.size()) : count) {
        for (auto& n : names) columns_.push_back({n, "TEXT"});
    }
    const std::vector<pdx::sql::ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override { return count_; }
    // Goes through read(), so cells fetched by value are counted as well.
    pdx::Value value(int64_t row, int column) const override { return read(row, column).value; }
    pdx::FieldRead read(int64_t row, int column) const override {
        ++reads;
        return rows_.at(size_t(row)).at(size_t(column));
    }
    // Mutable because read() is const. It lets a test show that a refused export touched no cell.
    mutable int64_t reads = 0;

private:
    std::vector<pdx::sql::ResultColumn> columns_;
    std::vector<std::vector<pdx::FieldRead>> rows_;
    int64_t count_;
};

// Sets just the value; the status and message keep their defaults, which the export counts as
// exact.
pdx::FieldRead exact(pdx::Value v) {
    return {std::move(v)};
}

// The cells cover the cases where formats differ: a comma and quotes inside text, an empty string
// beside a NULL, a line break and half-width kana, a decimal, and a date before 1900. A timestamp
// is in milliseconds, so the day number times 86400000 plus 43200000 is noon of that day.
Rows sampleRows() {
    return Rows({"名前", "数", "値段", "日付", "済"},
                {{exact(std::string("山田, \"太郎\"")), exact(int64_t(12)), exact(1.5),
                  exact(pdx::Date{pdx::daysFromCivil(2020, 1, 1)}), exact(true)},
                 {exact(std::string("")), exact(pdx::Value{}), exact(pdx::Decimal{"-3.25"}),
                  exact(pdx::Date{pdx::daysFromCivil(1899, 1, 1)}), exact(false)},
                 {exact(std::string("ｶﾅ\r\n二行目")), exact(int64_t(-7)), exact(0.0),
                  exact(pdx::Timestamp{pdx::daysFromCivil(2020, 1, 1) * 86400000.0 + 43200000}), exact(pdx::Value{})}});
}

// What sampleRows() must give, without the UTF-8 mark. Quotes inside a field are doubled, the
// empty string is written as "" while NULL is nothing at all, and 0.0 comes out as 0. The last
// record ends in a comma because its last field is NULL.
const std::string kCsv =
    "名前,数,値段,日付,済\r\n"
    "\"山田, \"\"太郎\"\"\",12,1.5,2020-01-01,true\r\n"
    "\"\",,-3.25,1899-01-01,false\r\n"
    "\"ｶﾅ\r\n二行目\",-7,0,2020-01-01 12:00:00,\r\n";

// The iconv program's Shift-JIS (code page 932) for `utf8`.
std::string shiftJis(const std::string& utf8) {
    // The expected bytes come from a separate program, so the exporter's own conversion is not
    // checked against itself.
    pdxtest::TempDir dir("iconv");
    pdxtest::writeFile(dir / "in", utf8);
    const pdxtest::RunResult r = pdxtest::runProgram("/usr/bin/iconv", {"-f", "UTF-8", "-t", "CP932", (dir / "in").string()});
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. On failure the test
    // is marked failed and goes on with whatever was printed.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

// Sorted because directory_iterator gives no fixed order. A temporary file left behind by an
// export would show up in this list.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string unzipped(const fs::path& book, const std::string& member) {
    const pdxtest::RunResult r = pdxtest::runProgram("/usr/bin/unzip", {"-p", book.string(), member});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

// The <c> element of `ref` in a sheet's XML.
std::string cellXml(const std::string& sheet, const std::string& ref) {
    // The closing quote is part of the search, so A1 does not match A10. A cell that is absent
    // gives an empty string.
    const size_t at = sheet.find("<c r=\"" + ref + "\"");
    if (at == std::string::npos) return {};
    const size_t selfClosed = sheet.find("/>", at), closed = sheet.find("</c>", at);
    // An empty cell may close itself, and then the next </c> belongs to a later cell. In <c
    // r="A1"/><c r="B1"><v>1</v></c> the </c> lies after the second "<c ", so A1 ends at its "/>".
    // For the last cell the search for "<c " gives npos, and a </c> that was found is still
    // smaller. The 4 and 2 are the lengths of "</c>" and "/>".
    const size_t end = closed < sheet.find("<c ", at + 1) ? closed + 4 : selfClosed + 2;
    return sheet.substr(at, end - at);
}

TEST(FileExport, CsvIsRfc4180WithHeadingInUtf8WithMarkOrShiftJis) {
    pdxtest::TempDir dir("csv");
    const Rows rows = sampleRows();
    auto outcome = pdxexport::exportRows(rows, dir / "a.csv", {FileKind::CsvUtf8});
    // The heading is not counted as a row.
    EXPECT_EQ(outcome.rows, 3);
    EXPECT_EQ(outcome.notExact, 0);
    EXPECT_EQ(pdxtest::readFile(dir / "a.csv"), "\xEF\xBB\xBF" + kCsv);

    outcome = pdxexport::exportRows(rows, dir / "s.csv", {FileKind::CsvShiftJis});
    // No mark stands before the Shift-JIS bytes.
    EXPECT_EQ(pdxtest::readFile(dir / "s.csv"), shiftJis(kCsv));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.csv", "s.csv"}));
}

TEST(FileExport, TextShiftJisCannotHoldStopsTheExportAndKeepsTheOldFile) {
    pdxtest::TempDir dir("sjis");
    pdxtest::writeFile(dir / "s.csv", "old");
    // Code page 932 has no emoji. The first row can be written, so the failure comes after the
    // export has begun.
    const Rows rows({"名前"}, {{exact(std::string("ok"))}, {exact(std::string("絵文字😀"))}});
    try {
        pdxexport::exportRows(rows, dir / "s.csv", {FileKind::CsvShiftJis});
        FAIL() << "no error";
    } catch (const pdx::ValueError& e) {
        // Records are numbered from 1 without the heading: index 1 is record 2.
        EXPECT_NE(std::string(e.what()).find("レコード 2 のフィールド「名前」"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pdxtest::readFile(dir / "s.csv"), "old");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"s.csv"});
}

TEST(FileExport, StoppedOrFailedExportLeavesNoFile) {
    pdxtest::TempDir dir("stop");
    std::vector<std::vector<pdx::FieldRead>> many(1000, {exact(int64_t(1))});
    const Rows rows({"n"}, many);
    for (FileKind kind : {FileKind::CsvUtf8, FileKind::Xlsx}) {
        // Written anew for each kind, so that an untouched target can be told from a replaced one.
        pdxtest::writeFile(dir / "out", "old");
        int64_t asked = 0;
        auto outcome = pdxexport::exportRows(rows, dir / "out", {kind}, [&](int64_t done, int64_t total) {
            EXPECT_EQ(total, 1000);
            ++asked;
            return done < 500;
        });
        EXPECT_TRUE(outcome.stopped);
        // More than one call shows that progress is reported along the way and not just once.
        EXPECT_GT(asked, 1);
        EXPECT_EQ(pdxtest::readFile(dir / "out"), "old");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"out"});
    }
    // A folder that is not there, or a file in place of one: nothing is made.
    for (const fs::path& target : {dir / "none" / "a.csv", dir / "out" / "a.csv"}) {
        // The target "out" is still the plain file from the loop above, so it cannot serve as a
        // folder.
        for (FileKind kind : {FileKind::CsvUtf8, FileKind::Xlsx})
            EXPECT_THROW(pdxexport::exportRows(rows, target, {kind}), pdx::IoError) << target;
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"out"});
}

TEST(FileExport, WorkbookHoldsNumbersDatesAndTextAsExcelReadsThem) {
    pdxtest::TempDir dir("xlsx");
    const Rows rows = sampleRows();
    pdxexport::exportRows(rows, dir / "a.xlsx", {FileKind::Xlsx, "顧客"});
    const std::string sheet = unzipped(dir / "a.xlsx", "xl/worksheets/sheet1.xml");
    const std::string book = unzipped(dir / "a.xlsx", "xl/workbook.xml");
    const std::string styles = unzipped(dir / "a.xlsx", "xl/styles.xml");
    EXPECT_NE(book.find("name=\"顧客\""), std::string::npos) << book;
    // Heading row as text, Japanese intact.
    EXPECT_NE(cellXml(sheet, "A1").find("名前"), std::string::npos) << sheet;
    EXPECT_NE(cellXml(sheet, "A2").find("<t>山田, \"太郎\"</t>"), std::string::npos) << cellXml(sheet, "A2");
    // Numbers carry no type attribute: they are numbers, not text.
    EXPECT_NE(cellXml(sheet, "B2").find("<v>12</v>"), std::string::npos);
    // In sheet XML a cell without t is a number by default. The leading space keeps the match to
    // an attribute of that name.
    EXPECT_EQ(cellXml(sheet, "B2").find(" t="), std::string::npos) << cellXml(sheet, "B2");
    EXPECT_NE(cellXml(sheet, "C3").find("<v>-3.25</v>"), std::string::npos) << cellXml(sheet, "C3");
    EXPECT_EQ(cellXml(sheet, "B3"), "");  // NULL: no cell
    // 2020-01-01 is Excel's day 43831, noon half a day more; a date Excel cannot show stays text.
    EXPECT_NE(cellXml(sheet, "D2").find("<v>43831</v>"), std::string::npos) << cellXml(sheet, "D2");
    EXPECT_NE(cellXml(sheet, "D4").find("<v>43831.5</v>"), std::string::npos) << cellXml(sheet, "D4");
    EXPECT_NE(cellXml(sheet, "D3").find("1899-01-01"), std::string::npos) << cellXml(sheet, "D3");
    EXPECT_NE(cellXml(sheet, "E2").find("t=\"b\""), std::string::npos) << cellXml(sheet, "E2");
    // Dates are stored as plain day numbers, so without these formats Excel would show 43831
    // instead of a date.
    EXPECT_NE(styles.find("formatCode=\"yyyy/mm/dd\""), std::string::npos) << styles;
    EXPECT_NE(styles.find("formatCode=\"yyyy/mm/dd hh:mm:ss\""), std::string::npos) << styles;
}

TEST(FileExport, ValuesNotWrittenAsStoredAreCountedAndTheFirstNamed) {
    pdxtest::TempDir dir("inexact");
    pdx::FieldRead unreadable{{}, pdx::FieldRead::Status::Unreadable, "MB が壊れています"};
    // Longer than a workbook cell can hold, but no trouble for CSV.
    const std::string longText(40000, 'x');
    const Rows rows({"メモ"}, {{exact(std::string("a"))}, {unreadable}, {exact(longText)}});
    auto outcome = pdxexport::exportRows(rows, dir / "a.csv", {FileKind::CsvUtf8});
    // Just the unreadable cell; the long text goes into the CSV whole.
    EXPECT_EQ(outcome.notExact, 1);
    EXPECT_EQ(outcome.firstNotExact, "レコード 2 のフィールド「メモ」: MB が壊れています");
    EXPECT_NE(pdxtest::readFile(dir / "a.csv").find(pdx::kUnreadableMark), std::string::npos);
    // A workbook's cell holds 32767 characters: the long text is cut and counted too.
    outcome = pdxexport::exportRows(rows, dir / "a.xlsx", {FileKind::Xlsx});
    // The unreadable cell and the cut text.
    EXPECT_EQ(outcome.notExact, 2);
    const std::string sheet = unzipped(dir / "a.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(std::string(32767, 'x')), std::string::npos);
    // Together with the check above, this pins the cut at exactly 32767 characters.
    EXPECT_EQ(sheet.find(std::string(32768, 'x')), std::string::npos);
}

TEST(FileExport, MoreRowsThanASheetHoldsAreRefusedBeforeAnyIsRead) {
    pdxtest::TempDir dir("big");
    // The heading takes a sheet row too, so kSheetRows records are already one too many. No rows
    // stand behind the count.
    const Rows rows({"n"}, {}, pdxexport::kSheetRows);
    EXPECT_THROW(pdxexport::exportRows(rows, dir / "a.xlsx", {FileKind::Xlsx}), pdx::ValueError);
    EXPECT_EQ(rows.reads, 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// A table's own rows, read under one lock, come out as `pdx dump` gives them.
TEST(FileExport, TableCsvMatchesPdxDump) {
    pdxtest::TempDir dir("table");
    {
        // The inner scope closes this connection before the folder is opened again below.
        pdx::sql::Connection db(dir.path());
        db.run("CREATE TABLE 顧客 (id INTEGER, 名前 VARCHAR(20), 登録 DATE, PRIMARY KEY (id))");
        db.run("INSERT INTO 顧客 VALUES (1, '山田', #2020-01-02#), (2, 'a,b', NULL), (3, NULL, #1999-12-31#)");
    }
    pdx::sql::Connection db(dir.path());
    auto outcome = db.run("select * from 顧客");
    ASSERT_TRUE(outcome.rows);
    // A folder of its own keeps the CSV apart from the database's files.
    fs::create_directory(dir / "out");
    pdxexport::exportRows(*outcome.rows, dir / "out" / "a.csv", {FileKind::CsvUtf8});
    const pdxtest::RunResult dump = pdxtest::runPdx({"dump", dir.path().string(), "顧客"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    // The dump carries no UTF-8 mark, so it is added before comparing.
    EXPECT_EQ(pdxtest::readFile(dir / "out" / "a.csv"), "\xEF\xBB\xBF" + dump.out);
}

}  // namespace
