// The pdx command line: tables, schema and dump on real and made-up tables; exit statuses
// and the one-line error messages.
#include <gtest/gtest.h>

#include "engine/paradox/table/table.h"
#include "support/process.h"
#include "support/pxlib_reader.h"
#include "support/pxlib_writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"

extern "C" {
#include <paradox.h>
}

namespace {

namespace fs = std::filesystem;
using pdxtest::runPdx;

// Both folders are relative to the sample root. Tests pass them through sampleDir or
// pdxtest::samplePath before using them as real paths.
const std::string kFields = "leonhad_paradoxdriver/src/test/resources/fields";
const std::string kDb = "leonhad_paradoxdriver/src/test/resources/db";

// Returns a string because runPdx takes its arguments as strings, while samplePath gives a
// filesystem path.
std::string sampleDir(const std::string& rel) {
    return pdxtest::samplePath(rel).string();
}

// A failed command: status 1, nothing but one line "pdx: ..." on stderr.
void expectOneLineError(const pdxtest::RunResult& r, const std::string& mustName) {
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // The signal is checked apart from the status, so a process killed by a signal is told apart
    // from one that reported an error and returned.
    EXPECT_EQ(r.signal, 0);
    auto lines = pdxtest::lines(r.err);
    // ASSERT rather than EXPECT because lines[0] is read below. It leaves only this helper: the
    // calling test carries on with its next statement.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // rfind with position 0 can match at the start of the string and nowhere else, so a result of
    // 0 means "begins with". The other tests here use the same idiom.
    EXPECT_EQ(lines[0].rfind("pdx: ", 0), 0u) << lines[0];
    // mustName is looked for anywhere in the line, so the wording around it may change without
    // breaking the callers.
    EXPECT_NE(lines[0].find(mustName), std::string::npos) << lines[0];
}

// Compares the whole listing, so the order, the missing extensions and the final newline are all
// fixed. Adding a table to the sample folder changes the expected text.
TEST(PdxTables, ListsTheFolderOneNameALine) {
    auto r = runPdx({"tables", sampleDir(kFields)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The expected text is two adjacent literals that the compiler joins: "tim" and "estamp" make
    // the single name timestamp.
    EXPECT_EQ(r.out,
              "bcd\nbytes\ndate35\ndate4\ndate5\ndate7\nfmemo\ngraphic\ngraphic240\nlogical\nlong\nmemo\nole\ntime\ntim"
              "estamp\n");
}

// Compares complete output. A field line is name, type, size and key mark separated by tabs, with
// "-" where the field is not part of the key. A BCD size has two numbers, as in "17,2".
TEST(PdxSchema, FieldsThenCodePageVersionBlockSizeAndCount) {
    struct Case {
        std::string table;
        std::string expected;
    } cases[] = {
        {"long",
         "Id\tAutoIncrement\t4\tkey\nLONG\tLong\t4\t-\ncode page: 850\nversion: 5.x (11)\nblock size: 2 KiB\nrecords: "
         "3\n"},
        {"BCD",
         "A\tBCD\t17,2\t-\nB\tBCD\t17,0\t-\nC\tBCD\t17,32\t-\ncode page: 850\nversion: 5.x (11)\nblock size: 2 "
         "KiB\nrecords: 3\n"},
        {"date35", "DATE\tDate\t4\t-\ncode page: 0\nversion: 3.5 (4)\nblock size: 2 KiB\nrecords: 3\n"},
    };
    for (const auto& c : cases) {
        // The table name is matched without regard to case: "BCD" is asked for here, while the
        // tables command lists the same table as "bcd".
        auto r = runPdx({"schema", sampleDir(kFields), c.table});
        EXPECT_EQ(r.exitStatus, 0) << c.table << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.table;
    }
}

// After the fields and the header: the secondary indexes, the validity checks and referential
// integrity, one line each.
TEST(PdxSchema, ListsIndexesRulesAndReferences) {
    // The strings in lines are fragments that must occur in the output, not the whole of it. A
    // fragment may span a line break: "records: 1\nindex: case.x01\tC\n" also requires the index
    // line to follow the record count directly.
    struct Case {
        std::string dir, table;
        std::vector<std::string> lines;
    } cases[] = {
        {"leonhad_paradoxdriver/_history/src/test/resources/joins", "secondary",
         {"rule: FK\trequired, lookup primary.DB\n", "rule: Name\trequired\n",
          "parent: reference\tprimary.DB\t(FK)\tcascade\n"}},
        {"leonhad_paradoxdriver/src/test/resources/areas", "ZIPCODES", {"rule: Zip\tpicture #####\n"}},
        {"leonhad_paradoxdriver/src/test/resources/joins", "case", {"records: 1\nindex: case.x01\tC\n"}},
    };
    for (const auto& c : cases) {
        auto r = runPdx({"schema", sampleDir(c.dir), c.table});
        EXPECT_EQ(r.exitStatus, 0) << c.table << ": " << r.err;
        // On a miss the whole output is printed, since a failed search by itself would not show
        // what the command wrote.
        for (const auto& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.table << ":\n" << r.out;
    }
}

// No password is given on the command line; the schema is still read, and the protection shows up
// as a line of its own.
TEST(PdxSchema, MarksEncryptedTables) {
    auto r = runPdx({"schema", sampleDir("leonhad_paradoxdriver/src/test/resources/encrypt"), "encrypted"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("encrypted: yes\n"), std::string::npos) << r.out;
}

// A table whose values need every kind of CSV quoting and JSON escaping.
class PdxDumpFixture : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so both dump tests start from the same freshly written
    // QUOTES.DB.
    void SetUp() override {
        // Each row aims at one output rule: a comma, inner quotes, a line break, all nulls, outer
        // spaces, a non-ASCII letter, a closing quote, control characters and a backslash. The
        // expected texts of both dump tests follow this order, so a change here must be made in
        // both.
        std::vector<pdxtest::PxRow> rows = {
            {std::string("plain"), std::string("1"), std::string("2.5")},
            {std::string("a,b"), std::string("2"), std::string("-0.1")},
            {std::string("say \"hi\""), std::nullopt, std::string("1e20")},
            {std::string("two\r\nlines"), std::string("4"), std::nullopt},
            {std::nullopt, std::nullopt, std::nullopt},
            {std::string(" spaced "), std::string("6"), std::string("0")},
            {std::string("caf\xE9"), std::string("7"), std::string("3")},
            {std::string("quote\"at end\""), std::string("8"), std::string("1")},
            {std::string("tab\there\x01"), std::string("-9"), std::string("-2")},
            {std::string("back\\slash"), std::string("10"), std::string("0.125")},
        };
        // The third field name contains a comma so that the header line needs quoting too. The
        // table is written in code page 1252, where the byte E9 is é; the dumps must turn it into
        // the UTF-8 bytes C3 A9.
        pdxtest::createWithPxlib(
            dir / "QUOTES.DB", {{"Name", pxfAlpha, 20}, {"No", pxfLong, 4}, {"Amount, EUR", pxfNumber, 8}}, rows, 1252);
    }
    // GoogleTest builds a new fixture object for each test, so this folder is not shared between
    // them. As a member it exists before SetUp writes into it.
    pdxtest::TempDir dir{"cli"};
};

// A field is quoted when it holds a comma, a quote or a line break; spaces, tabs, the control
// character and the backslash pass unquoted. For the third record, say "hi" has its quotes doubled
// and is wrapped in quotes, then the null No leaves nothing between two commas, and 1e20 is
// printed as 1e+20.
TEST_F(PdxDumpFixture, CsvQuotesPerRfc4180AndLeavesNullEmpty) {
    auto r = runPdx({"dump", dir.path().string(), "QUOTES"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // An exact comparison, so the CR LF that ends each record is checked as well. The value -0.1
    // has no exact binary form, and must still print in its short form.
    EXPECT_EQ(r.out,
              "Name,No,\"Amount, EUR\"\r\n"
              "plain,1,2.5\r\n"
              "\"a,b\",2,-0.1\r\n"
              "\"say \"\"hi\"\"\",,1e+20\r\n"
              "\"two\r\nlines\",4,\r\n"
              ",,\r\n"
              " spaced ,6,0\r\n"
              "caf\xC3\xA9,7,3\r\n"
              "\"quote\"\"at end\"\"\",8,1\r\n"
              "tab\there\x01,-9,-2\r\n"
              "back\\slash,10,0.125\r\n");
    // and a strict reader gets the values back
    auto rows = pdxtest::parseCsv(r.out);
    // Eleven rows are the header and ten records. The CR LF inside the quoted name must not count
    // as a record end, or there would be twelve. ASSERT because the rows are indexed next.
    ASSERT_EQ(rows.size(), 11u);
    // Row 0 is the header, so rows[4] is the fourth record, the one with the line break.
    EXPECT_EQ(rows[4][0].text, "two\r\nlines");
    // The fifth record is null in all three fields and is written as ",,"; the parser has to
    // report null for those bare empty fields.
    EXPECT_TRUE(rows[5][0].null && rows[5][1].null && rows[5][2].null);
}

TEST_F(PdxDumpFixture, JsonLinesWithNullAndEscapes) {
    auto r = runPdx({"dump", dir.path().string(), "quotes", "--format", "json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "[\"Name\",\"No\",\"Amount, EUR\"]\n"
              "[\"plain\",1,2.5]\n"
              "[\"a,b\",2,-0.1]\n"
              "[\"say \\\"hi\\\"\",null,1e+20]\n"
              "[\"two\\r\\nlines\",4,null]\n"
              "[null,null,null]\n"
              "[\" spaced \",6,0]\n"
              "[\"caf\xC3\xA9\",7,3]\n"
              "[\"quote\\\"at end\\\"\",8,1]\n"
              "[\"tab\\there\\u0001\",-9,-2]\n"
              "[\"back\\\\slash\",10,0.125]\n");
    // the --format=json spelling gives the same
    auto r2 = runPdx({"dump", dir.path().string(), "QUOTES", "--format=json"});
    // Compared with the first run rather than with a second copy of the text, so this also covers
    // the upper-case spelling of the table name.
    EXPECT_EQ(r2.out, r.out);
}

// A whole sample through the command line, CSV parsed back, against pxlib's reading.
TEST(PdxDump, CsvOfSamplesAgreesWithPxlib) {
    // The names are turned into std::string here because they are joined into a path below.
    for (const std::string table : {"ORDERS", "CUSTOMER", "AREACODES"}) {
        SCOPED_TRACE(table);
        auto r = runPdx({"dump", sampleDir(kDb), table});
        // A failed ASSERT ends the whole test, so the tables after the failing one are not
        // compared in that run.
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        auto rows = pdxtest::parseCsv(r.out);
        auto px = pdxtest::readWithPxlib(pdxtest::samplePath(kDb + "/" + table + ".DB"));
        // The CSV has one row more than pxlib has records: the header. This must hold before
        // rows[i + 1] is used in the loop.
        ASSERT_EQ(rows.size(), px.records.size() + 1);
        ASSERT_EQ(rows[0].size(), px.fields.size());
        int compared = 0;
        for (size_t i = 0; i < px.records.size(); ++i) {
            for (size_t f = 0; f < px.fields.size(); ++f) {
                const auto& cell = px.records[i][f];
                const auto& csv = rows[i + 1][f];
                using K = pdxtest::PxCell::Kind;
                // Cells that pxlib reports as neither a value nor one of the two null kinds are
                // skipped, because they give no text to compare with.
                if (cell.kind == K::Value) {
                    EXPECT_FALSE(csv.null) << "record " << i << " field " << f;
                    EXPECT_EQ(csv.text, cell.text) << "record " << i << " field " << f;
                    ++compared;
                } else if (cell.kind == K::Null || cell.kind == K::NullMisread) {
                    // NullMisread counts as a null here: pdx must write an empty field where pxlib
                    // gives either of the two kinds.
                    EXPECT_TRUE(csv.null) << "record " << i << " field " << f << ": " << csv.text;
                }
            }
        }
        // Without this the test would pass even if no cell had been of the Value kind and nothing
        // had been compared.
        EXPECT_GT(compared, 0);
    }
}

// The dump is run with no option for a password and must still give the plain values, compared
// here in full.
TEST(PdxDump, PasswordProtectedTableDumps) {
    auto r = runPdx({"dump", sampleDir("leonhad_paradoxdriver/src/test/resources/encrypt"), "encrypted"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Id,Text\r\n1,Value 1\r\n2,Value 2\r\n3,Value 3\r\n4,Last one\r\n");
}

// Reads the table that UndecodableTextIsMarkedAndReported reads without the option. With 1251
// chosen the text decodes, so the status is 0 and stderr stays empty.
TEST(PdxDump, CodePageOverride) {
    const std::string dir = sampleDir("leonhad_paradoxdriver/_history/src/test/resources/db");
    auto r = runPdx({"dump", dir, "NOTE1251", "--codepage", "1251", "--format", "json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("При разработке"), std::string::npos);
    // U+3013 is the mark 〓 put in place of a byte that cannot be decoded; its absence shows that
    // the chosen code page covered the whole text.
    EXPECT_EQ(r.out.find("\u3013"), std::string::npos) << r.out;
}

// The stderr lines of a dump that could not read some values: one per value naming the table,
// the record (from 1) and the field, then a count.
std::vector<std::string> notReadLines(const std::string& err, const std::string& table) {
    // Returns the lines about single values, recognised by "レコード " (record). The closing count
    // line is checked for its prefix but left out, so the size of the result is the number of
    // values reported.
    std::vector<std::string> found;
    for (const auto& line : pdxtest::lines(err)) {
        // EXPECT does not leave the function, so a line with the wrong prefix fails the test but
        // the remaining lines are still gathered.
        EXPECT_EQ(line.rfind("pdx: " + table + ": ", 0), 0u) << line;
        if (line.find("レコード ") != std::string::npos) found.push_back(line);
    }
    return found;
}

// MEMBRE.DB has no .MB: every record and every other value still comes out, with the mark in
// place of each blob that lived in the .MB, and the status says not everything was read.
TEST(PdxDump, MissingBlobFileLeavesTheOtherValuesAndMarksTheBlobs) {
    const std::string rel = "teverett_paradoxReader/src/test/resources/examples";
    // pxlib's reading of the same file gives the expected record count, the plain values and the
    // places where a blob belongs.
    const auto px = pdxtest::readWithPxlib(pdxtest::samplePath(rel + "/MEMBRE.DB"));
    for (const std::string format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        auto r = runPdx({"dump", sampleDir(rel), "MEMBRE", "--format", format});
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_EQ(r.signal, 0);
        const auto reported = notReadLines(r.err, "MEMBRE");
        // Eight blobs are reported in either format; the CSV branch below ties this number to the
        // marks in the output.
        EXPECT_EQ(reported.size(), 8u) << r.err;
        for (const auto& line : reported) EXPECT_NE(line.find("MEMBRE.MB がありません"), std::string::npos) << line;
        EXPECT_NE(r.err.find("レコード 1 のフィールド「Memo」"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("レコード 6 のフィールド「Photo」"), std::string::npos) << r.err;
        // For JSON just the line count and the first record are looked at; the comparison field by
        // field is done on the CSV, for which there is a parser.
        if (format == "json") {
            const auto lines = pdxtest::lines(r.out);
            ASSERT_EQ(lines.size(), px.records.size() + 1);
            EXPECT_NE(lines[1].find("\"LEMAITRE\""), std::string::npos) << lines[1];
            // The mark is written as a JSON string, quotes included, so the line stays valid JSON.
            EXPECT_NE(lines[1].find("\"(読み込めません)\""), std::string::npos) << lines[1];
            continue;
        }
        const auto rows = pdxtest::parseCsv(r.out);
        ASSERT_EQ(rows.size(), px.records.size() + 1);
        size_t marks = 0, compared = 0;
        for (size_t i = 0; i < px.records.size(); ++i) {
            for (size_t f = 0; f < px.fields.size(); ++f) {
                const auto& cell = px.records[i][f];
                const auto& csv = rows[i + 1][f];
                if (csv.text == "(読み込めません)") {
                    // The mark may stand only where pxlib sees a blob. Anywhere else it would mean
                    // that a readable value was given up.
                    EXPECT_EQ(cell.kind, pdxtest::PxCell::Kind::Blob) << "record " << i << " field " << f;
                    ++marks;
                } else if (cell.kind == pdxtest::PxCell::Kind::Value) {
                    EXPECT_EQ(csv.text, cell.text) << "record " << i << " field " << f;
                    ++compared;
                }
            }
        }
        // One mark for one report: a value marked without a message, or reported without a mark,
        // makes the two numbers differ.
        EXPECT_EQ(marks, reported.size());
        // More than 240 plain values must have been compared, so losing the other fields along
        // with the blobs cannot go unnoticed.
        EXPECT_GT(compared, 6 * 40u);
    }
}

// NOTE1251.DB declares 936 but holds 1251 text: read as declared, what decodes is shown with
// 〓 for each byte that does not, each such value is reported, and the status is 1.
TEST(PdxDump, UndecodableTextIsMarkedAndReported) {
    const std::string dir = sampleDir("leonhad_paradoxdriver/_history/src/test/resources/db");
    for (const std::string format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        auto r = runPdx({"dump", dir, "NOTE1251", "--format", format});
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        const auto reported = notReadLines(r.err, "NOTE1251");
        // One report for the memo of each of two records. ASSERT because both entries are indexed
        // below.
        ASSERT_EQ(reported.size(), 2u) << r.err;
        EXPECT_NE(reported[0].find("レコード 1 のフィールド「Note」"), std::string::npos) << reported[0];
        EXPECT_NE(reported[1].find("レコード 2 のフィールド「Note」"), std::string::npos) << reported[1];
        // The message names the code page that was used, here the declared 936, as no --codepage
        // was given.
        EXPECT_NE(reported[0].find("936"), std::string::npos) << reported[0];
        const auto lines = pdxtest::lines(r.out);
        // A lower bound for the header and two records. In CSV a line break inside a quoted memo
        // adds lines to the output, so an exact count would not suit both formats.
        ASSERT_GE(lines.size(), 3u) << r.out;
        EXPECT_NE(r.out.find("\u3013"), std::string::npos) << r.out;
        // The ASCII of the memo decodes as it is.
        EXPECT_NE(r.out.find("Kingston DataTraveler"), std::string::npos) << r.out;
        // The two marks are kept apart: 〓 stands for a byte within a value that was read, while
        // this text replaces a value that could not be read at all.
        EXPECT_EQ(r.out.find("(読み込めません)"), std::string::npos) << r.out;
    }
}

// sql and check read the text as dump does; a table read in another code page is not changed.
TEST(PdxCodePage, SqlAndCheckTakeTheChosenCodePage) {
    // Works on a copy because UPDATE, DROP and ALTER are tried below, and the samples must stay as
    // they are.
    pdxtest::TempDir dir("cp");
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB"),
                       dir.path());
    const std::string d = dir.path().string();
    auto sql = runPdx({"sql", d, "SELECT Note FROM NOTE1251 ORDER BY Id", "--codepage", "1251", "--format", "json"});
    ASSERT_EQ(sql.exitStatus, 0) << sql.err;
    EXPECT_NE(sql.out.find("При разработке"), std::string::npos) << sql.out;
    EXPECT_NE(sql.out.find("Удивительное"), std::string::npos) << sql.out;

    // Without the option, check uses the declared code page and reports the mismatch on stdout,
    // with status 1. The run after it differs in the option alone and finds nothing.
    auto declared = runPdx({"check", d, "NOTE1251"});
    EXPECT_EQ(declared.exitStatus, 1) << declared.out;
    EXPECT_NE(declared.out.find("936"), std::string::npos) << declared.out;
    auto chosen = runPdx({"check", d, "NOTE1251", "--codepage", "1251"});
    EXPECT_EQ(chosen.exitStatus, 0) << chosen.out << chosen.err;
    // The text searched for says that there are 0 problems.
    EXPECT_NE(chosen.out.find("問題は 0 件"), std::string::npos) << chosen.out;

    // Taken before the first writing statement, so that the refused ones can be checked against it
    // byte by byte, the table and its memo file separately.
    const auto before = pdxtest::readFile(dir.path() / "NOTE1251.DB");
    const auto beforeMb = pdxtest::readFile(dir.path() / "NOTE1251.MB");
    auto update = runPdx({"sql", d, "UPDATE NOTE1251 SET Note = 'x'", "--codepage", "1251"});
    // The refusal has to name both code pages: the chosen 1251 here, and the declared 936 in the
    // next check.
    expectOneLineError(update, "1251");
    EXPECT_NE(update.err.find("936"), std::string::npos) << update.err;
    EXPECT_EQ(pdxtest::readFile(dir.path() / "NOTE1251.DB"), before);
    EXPECT_EQ(pdxtest::readFile(dir.path() / "NOTE1251.MB"), beforeMb);
    // Nor dropped, altered or copied into a new table.
    for (const char* ddl :
         {"DROP TABLE NOTE1251", "ALTER TABLE NOTE1251 ADD COLUMN x INT", "SELECT * INTO Copy FROM NOTE1251"}) {
        SCOPED_TRACE(ddl);
        // The three statements share one table. Each must be refused without touching it, or the
        // next one would run against something else.
        expectOneLineError(runPdx({"sql", d, ddl, "--codepage", "1251"}), "1251");
    }
    EXPECT_EQ(pdxtest::readFile(dir.path() / "NOTE1251.DB"), before);
    // SELECT INTO must not leave a new table behind, not even a partly written one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Copy.DB"));

    // An unknown code page is refused even though SELECT 1 reads no table, so the option is
    // checked by itself and not when text is first decoded.
    expectOneLineError(runPdx({"sql", d, "SELECT 1", "--codepage", "778"}), "778");
    expectOneLineError(runPdx({"check", d, "--codepage", "778"}), "778");
}

// A statement fails only when it reads a value that cannot be read, naming table, field and
// record; one that leaves the value alone runs, and an UPDATE keeps its bytes as they are.
TEST(PdxSql, UnreadableValuesFailOnlyTheStatementsThatReadThem) {
    pdxtest::TempDir dir("unread");
    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB"),
                       dir.path());
    // Only the .DB is copied, so the table's .MB is missing in this folder too.
    fs::copy_file(pdxtest::samplePath("teverett_paradoxReader/src/test/resources/examples/MEMBRE.DB"),
                  dir / "MEMBRE.DB");
    const std::string d = dir.path().string();
    struct Case {
        // The second statement shows that a value tested in WHERE counts as read although it is
        // not in the result. The MEMBRE query on Nom and Ville runs despite the missing .MB, but
        // the UPDATE of Nom must fail, and its message must mention the .MB.
        std::string statement;
        std::vector<std::string> mustName;  // empty: the statement runs
    } cases[] = {
        {"SELECT Note FROM NOTE1251 ORDER BY Id", {"NOTE1251.DB", "Note", "936", "レコード 1"}},
        {"SELECT count(*) FROM NOTE1251 WHERE Note LIKE '%x%'", {"NOTE1251.DB", "Note", "レコード 1"}},
        {"SELECT Id FROM NOTE1251 ORDER BY Id", {}},
        {"SELECT Memo FROM MEMBRE WHERE Code_membre = 25", {"MEMBRE.MB", "Memo", "レコード 1"}},
        {"SELECT Photo FROM MEMBRE WHERE Code_membre = 30", {"MEMBRE.MB", "Photo", "レコード 6"}},
        {"SELECT Nom, Ville FROM MEMBRE ORDER BY Code_membre", {}},
        {"UPDATE MEMBRE SET Nom = 'X' WHERE Code_membre = 25", {"MEMBRE", ".MB"}},
    };
    // The statements run in order in one folder. The single UPDATE among them is expected to fail,
    // so the later comparison of MEMBRE.DB with the sample holds for the whole list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        auto r = runPdx({"sql", d, c.statement});
        if (c.mustName.empty()) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        for (const auto& name : c.mustName) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
    // The failed UPDATE must have written nothing: the copy still equals the sample byte for byte.
    EXPECT_EQ(pdxtest::readFile(dir / "MEMBRE.DB"),
              pdxtest::readFile(pdxtest::samplePath("teverett_paradoxReader/src/test/resources/examples/MEMBRE.DB")));

    // The memo's bytes are not text of the declared code page; changing the other field of its
    // records must leave them, and the whole .MB, exactly as they were.
    const auto mbBefore = pdxtest::readFile(dir / "NOTE1251.MB");
    // No --codepage here: writing under a chosen code page that differs from the declared one is
    // refused. Id goes from 1 to 11 and from 2 to 12, which the dump below confirms.
    auto update = runPdx({"sql", d, "UPDATE NOTE1251 SET Id = Id + 10"});
    ASSERT_EQ(update.exitStatus, 0) << update.err;
    // Compares the entire memo file, so rewriting the memos with equal text in another place would
    // fail as well.
    EXPECT_EQ(pdxtest::readFile(dir / "NOTE1251.MB"), mbBefore);
    // Read with 1251 so that the memos decode and their text can be compared; with the declared
    // code page the status would be 1.
    auto dump = runPdx({"dump", d, "NOTE1251", "--codepage", "1251", "--format", "json"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    const auto lines = pdxtest::lines(dump.out);
    // The line of field names and two records. JSON escapes line breaks, so here a line is exactly
    // one record.
    ASSERT_EQ(lines.size(), 3u) << dump.out;
    // The row begins with the new Id followed by the old memo text, which shows that the changed
    // record still points to its own memo.
    EXPECT_EQ(lines[1].rfind("[11,\"При разработке", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("[12,\"Удивительное", 0), 0u) << lines[2];
    auto check = runPdx({"check", d, "NOTE1251", "--codepage", "1251"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

// Damage and missing things end with status 1. The faults are made in a temporary folder: a bad
// link in a copy of ORDERS, a copy cut to 100 bytes, and a CUSTOMER whose .MB is shortened.
TEST(PdxErrors, OneLineAndStatus1) {
    pdxtest::TempDir dir("cli");
    fs::path damaged = pdxtest::copyTable(pdxtest::samplePath(kDb + "/ORDERS.DB"), dir.path());
    // The 16-bit number at offset 2 is the header size, so it is also where the first data block
    // starts. Two bytes further on is that block's link to the previous one, which is overwritten
    // with 7.
    pdxtest::patchLe16(damaged, pdxtest::readLe16(damaged, 0x02) + 2, 7);  // block 1 links back to 7
    fs::path truncated = dir / "CUT.DB";
    // Copied under another name so that it stands beside the damaged ORDERS.DB in the same folder.
    fs::copy_file(pdxtest::samplePath(kDb + "/ORDERS.DB"), truncated);
    pdxtest::truncateFile(truncated, 100);
    fs::path memo = pdxtest::copyTable(pdxtest::samplePath(kDb + "/CUSTOMER.DB"), dir.path());
    // Keeps the first 8192 bytes of the memo file. The path of the .DB is kept in memo for the
    // record count taken at the end.
    pdxtest::truncateFile(dir / "CUSTOMER.MB", 4096 * 2);  // the long memo's block is gone

    struct Case {
        // A label for SCOPED_TRACE, needed because several cases expect the same name in the
        // message.
        const char* what;
        std::vector<std::string> args;
        std::string mustName;
    } cases[] = {
        {"broken block chain", {"dump", dir.path().string(), "ORDERS"}, "ORDERS.DB"},
        {"broken chain, schema", {"schema", dir.path().string(), "ORDERS"}, "ORDERS.DB"},
        {"truncated header", {"dump", dir.path().string(), "CUT"}, "CUT.DB"},
        {"no such table", {"dump", dir.path().string(), "NOSUCH"}, "NOSUCH"},
        {"no such table, schema", {"schema", dir.path().string(), "nosuch"}, "nosuch"},
        {"no such folder", {"tables", (dir / "nowhere").string()}, "nowhere"},
        {"no such folder, dump", {"dump", (dir / "nowhere").string(), "ORDERS"}, "nowhere"},
        {"unknown code page", {"dump", sampleDir(kDb), "ORDERS", "--codepage", "778"}, "778"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For a damaged file the message names the file, ORDERS.DB; for a table that does not
        // exist it repeats the name as typed, "nosuch" in lower case.
        expectOneLineError(runPdx(c.args), c.mustName);
    }

    // A memo whose block is gone is one unreadable value: the dump goes on past it.
    auto r = runPdx({"dump", dir.path().string(), "CUSTOMER", "--format", "json"});
    EXPECT_EQ(r.exitStatus, 1);
    const auto err = pdxtest::lines(r.err);
    // Two lines, one for the value and one with the count, which is why expectOneLineError is not
    // used for this run.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("CUSTOMER.MB"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("レコード 4 のフィールド「Comments」"), std::string::npos) << err[0];
    // One line for each record the engine counts, plus the field names: the unreadable memo must
    // not cost its record or the ones after it.
    EXPECT_EQ(pdxtest::lines(r.out).size(), pdx::Table(memo).recordCount() + 1u);
    EXPECT_NE(r.out.find("\"(読み込めません)\""), std::string::npos);
}

// An error of the engine comes out with its kind before the detail.
TEST(PdxErrors, TheEngineSaysWhatKindOfFaultItIs) {
    pdxtest::TempDir dir("cli");
    fs::path truncated = dir / "CUT.DB";
    fs::copy_file(pdxtest::samplePath(kDb + "/ORDERS.DB"), truncated);
    pdxtest::truncateFile(truncated, 100);
    auto r = runPdx({"dump", dir.path().string(), "CUT"});
    expectOneLineError(r, "CUT.DB");
    // The Japanese text says that the table's file is damaged. Matching it from the start of the
    // line fixes the order: program name, kind, then the detail with the file name.
    EXPECT_EQ(r.err.rfind("pdx: テーブルのファイルが壊れています: ", 0), 0u) << r.err;
}

// Status 2 means that the command line itself was wrong, as opposed to 1 for a command that could
// not do its work. The code pages "abc", -5 and 70000 belong here, whereas 778 is accepted as a
// number and then fails with status 1.
TEST(PdxErrors, UsageErrorsAreStatus2) {
    const std::string dir = sampleDir(kFields);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nonsense"},
        {"dump"},
        {"dump", dir},
        {"schema", dir},
        {"tables"},
        {"dump", dir, "long", "--format", "xml"},
        {"dump", dir, "long", "--format"},
        {"dump", dir, "long", "--codepage", "abc"},
        {"dump", dir, "long", "--codepage", "-5"},
        {"dump", dir, "long", "--codepage", "70000"},
    };
    for (const auto& args : cases) {
        // The arguments joined for the failure message; for the empty case it stays empty and the
        // message shows a bare "pdx".
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        auto r = runPdx(args);
        EXPECT_EQ(r.exitStatus, 2) << "pdx" << shown << "\n" << r.err;
        EXPECT_NE(r.err.find("usage: pdx"), std::string::npos) << "pdx" << shown << ": " << r.err;
        // stdout must stay empty, so a script reading the output does not take the usage text for
        // data.
        EXPECT_EQ(r.out, "") << "pdx" << shown;
    }
}

// Each command takes its own options and a fixed number of arguments; anything else is refused
// before the command runs, with a first line that names the word at fault.
TEST(PdxErrors, UnknownOptionsAndExtraArgumentsAreUsageErrors) {
    // Holds the targets of the sample and export cases, which must still not exist after the loop.
    pdxtest::TempDir scratch("cli");
    const std::string dir = sampleDir(kFields);
    const std::string out = (scratch / "out.sqlite").string();
    struct Case {
        std::vector<std::string> args;
        // For an option with a value the name is enough: "--bogus=1" has to be reported with
        // "--bogus" in the line.
        std::string named;  // in the first line of the message
    } cases[] = {
        {{"tables", dir, "extra"}, "extra"},
        {{"tables", dir, "--format", "json"}, "--format"},
        {{"schema", dir, "long", "extra"}, "extra"},
        {{"schema", dir, "long", "--format", "json"}, "--format"},
        {{"dump", dir, "long", "extra"}, "extra"},
        {{"dump", dir, "long", "--bogus"}, "--bogus"},
        {{"dump", dir, "long", "--bogus=1"}, "--bogus"},
        {{"dump", dir, "long", "-x"}, "-x"},
        {{"dump", dir, "long", "--format", "csv", "--format", "json"}, "--format"},
        {{"dump", dir, "long", "--force"}, "--force"},
        {{"check", dir, "long", "extra"}, "extra"},
        {{"check", dir, "--format", "json"}, "--format"},
        {{"sample", (scratch / "demo").string(), "extra"}, "extra"},
        {{"sample", (scratch / "demo").string(), "--force=yes"}, "--force"},
        {{"sample", (scratch / "demo").string(), "--codepage", "932"}, "--codepage"},
        {{"sql", dir, "SELECT 1", "extra"}, "extra"},
        {{"sql", dir, "SELECT 1", "--force"}, "--force"},
        {{"sql", dir, "-- a comment"}, "-- a comment"},
        {{"export", dir, "--to", "sqlite", out, "--format", "json"}, "--format"},
        {{"export", dir, "--to", "sqlite", out, "--update=no"}, "--update"},
        {{"--format", "json", "tables", dir}, "--format"},
    };
    // The list also covers options repeated, options that belong to another command, a value given
    // to a switch, and an option before the command. A statement starting with "--" is taken for
    // an option as well; the next test shows how to pass one.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE("pdx" + shown);
        auto r = runPdx(c.args);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_EQ(r.out, "");
        auto lines = pdxtest::lines(r.err);
        // The first line says what is wrong and the second begins the usage. ASSERT because both
        // are indexed below.
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("pdx: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1].rfind("usage: pdx", 0), 0u) << r.err;
    }
    // Shows that the refused sample and export commands did not start: neither the folder nor the
    // output file was created.
    EXPECT_FALSE(fs::exists(scratch / "demo"));
    EXPECT_FALSE(fs::exists(out));
}

// "--" ends the options: a statement that starts with a comment, or a name that starts with a
// dash, is given after it. Options still count anywhere before it.
TEST(PdxArgs, DoubleDashEndsTheOptions) {
    // The cases rely on SQL comments ending at the line break: "-- a comment\nSELECT 1 AS n" is
    // one argument that runs as SELECT 1.
    const std::string dir = sampleDir(kFields);
    struct Case {
        std::vector<std::string> args;
        int status;
        // Left empty when the output is not compared, as for the tables case, whose listing is
        // checked elsewhere.
        std::string out;
    } cases[] = {
        {{"sql", dir, "--", "-- a comment\nSELECT 1 AS n"}, 0, "n\r\n1\r\n"},
        {{"sql", "--format", "json", "--", dir, "--x\nSELECT 2 AS n"}, 0, "[\"n\"]\n[2]\n"},
        {{"sql", dir, "SELECT 3 AS n", "--format=json"}, 0, "[\"n\"]\n[3]\n"},
        {{"sql", dir, "--", "SELECT 4 AS n", "--format=json"}, 2, ""},
        {{"dump", dir, "--", "--format"}, 1, ""},
        {{"tables", "--", dir}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE("pdx" + shown);
        auto r = runPdx(c.args);
        // Status 2 for "--format=json" after "--" shows that it became one argument too many.
        // Status 1 for "--format" as a table name shows that it was accepted as an argument and
        // the table was then not found.
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        if (!c.out.empty()) EXPECT_EQ(r.out, c.out);
    }
    // after "--" the option is an argument: the table "--format" is looked for, and not found
    auto r = runPdx({"dump", dir, "--", "--format"});
    expectOneLineError(r, "--format");
}

// Help that was asked for goes to stdout with status 0, while the usage printed after an error
// goes to stderr with status 2. It wins over missing arguments: "sql --help" gives neither folder
// nor statement.
TEST(PdxHelp, GoesToStdoutWithStatus0) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"sql", "--help"}, {"dump", sampleDir(kFields), "-h"}, {"export", "--help"},
    };
    for (const auto& args : cases) {
        // Only the first two words are shown, and the second only if there is one, since args[1]
        // does not exist for "--help" alone.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        auto r = runPdx(args);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out.rfind("usage: pdx", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // every command the usage lists is one pdx knows
    auto usage = runPdx({"--help"}).out;
    // The names are looked up in the usage text. The space after each one makes the match end at
    // the whole word.
    for (const char* command : {"tables", "schema", "dump", "check", "sample", "sql", "export", "sync"})
        EXPECT_NE(usage.find(std::string("pdx ") + command + " "), std::string::npos) << command;
    // --help in place of a command takes no further words, so this is a usage error, although "sql
    // --help" is accepted.
    auto extra = runPdx({"--help", "tables"});
    EXPECT_EQ(extra.exitStatus, 2) << extra.err;
}

}  // namespace

namespace {

// A table file cut to nothing is listed by tables, every other command says why it cannot be
// read, and pdx sql can drop it.
TEST(PdxErrors, AnEmptyTableFileIsListedExplainedAndDroppable) {
    // The steps depend on their order: the file has to survive the refused commands, and DROP
    // comes last because it removes it.
    pdxtest::TempDir dir("cli");
    pdxtest::writeFile(dir / "Z.DB", "");
    const std::string d = dir.path().string();
    // Listing works with a file of zero bytes, so the command cannot depend on reading a header
    // from it.
    EXPECT_EQ(runPdx({"tables", d}).out, "Z\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"dump", d, "Z"},
                                                                  {"schema", d, "z"},
                                                                  {"sql", d, "SELECT * FROM Z"},
                                                                  {"sql", d, "INSERT INTO Z VALUES (1)"}}) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        // The message names the file as it is on disk, Z.DB, even for the schema case that asks
        // for "z".
        expectOneLineError(runPdx(args), "Z.DB");
    }
    auto create = runPdx({"sql", d, "CREATE TABLE Z (id INT)"});
    // The text says that it already exists: an unreadable file still occupies its name, and CREATE
    // must not overwrite it.
    expectOneLineError(create, "既にあります");
    auto drop = runPdx({"sql", d, "DROP TABLE Z"});
    EXPECT_EQ(drop.exitStatus, 0) << drop.err;
    EXPECT_FALSE(fs::exists(dir / "Z.DB"));
    EXPECT_EQ(runPdx({"tables", d}).out, "");
}

}  // namespace

// The stale secondary index of a copy of events.db: check names it, rebuild makes it current,
// and check is then clean; a table whose indexes cannot be kept is refused with the reason.
TEST(PdxRebuild, RepairsAStaleSecondaryIndexThatCheckReports) {
    pdxtest::TempDir dir("rebuild");
    const std::string data = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";
    pdxtest::copyTable(pdxtest::samplePath(data + "events.db"), dir.path());
    // The copy is checked first to show that the index really is stale; otherwise the clean result
    // after the rebuild would prove nothing.
    auto before = runPdx({"check", dir.path().string(), "events"});
    EXPECT_EQ(before.exitStatus, 1);
    // The findings of check are on stdout, unlike the one-line errors of a failed command, which
    // go to stderr.
    EXPECT_NE(before.out.find("events.xg0"), std::string::npos) << before.out;
    auto r = runPdx({"rebuild", dir.path().string(), "events"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The same command as before the rebuild, so the change of status from 1 to 0 comes from the
    // rebuild alone.
    auto after = runPdx({"check", dir.path().string(), "events"});
    EXPECT_EQ(after.exitStatus, 0) << after.out;

    pdxtest::copyTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins/case.db"), dir.path());
    auto refused = runPdx({"rebuild", dir.path().string(), "case"});
    EXPECT_EQ(refused.exitStatus, 1);
    // The reason names the index file that cannot be kept up to date, and as an error it is on
    // stderr.
    EXPECT_NE(refused.err.find("case.x01"), std::string::npos) << refused.err;
}

// A script file: its statements in one transaction, the rows of the last query; the first that
// fails stops it, names its line and leaves every table as before.
TEST(PdxSqlScript, RunsAsOneAndStopsAtTheFailingLine) {
    pdxtest::TempDir dir("cli");
    // The tables get a folder of their own below dir. The scripts are written beside it, so they
    // do not appear in the bytes that tableBytes collects.
    const std::string d = (dir / "demo").string();
    // ASSERT because everything after this needs the generated tables.
    ASSERT_EQ(runPdx({"sample", d}).exitStatus, 0);
    // Joins the name and contents of the files in the folder into one string. With the names
    // included, a file that was added, removed or renamed shows up as well as a changed one.
    const auto tableBytes = [&] {
        std::string all;
        for (const auto& e : fs::directory_iterator(d))
            all += e.path().filename().string() + pdxtest::readFile(e.path());
        return all;
    };
    const std::string before = tableBytes();
    pdxtest::writeFile(dir / "bad.sql",
                       "UPDATE 顧客 SET 住所 = 'a;b';\n"
                       "/* ; */ DELETE FROM 受注明細;\n"
                       "\n"
                       "SELECT nosuch FROM 顧客;\n");
    auto bad = runPdx({"sql", d, "-f", (dir / "bad.sql").string()});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_NE(bad.err.find("4 行目"), std::string::npos) << bad.err;
    EXPECT_EQ(tableBytes(), before);

    // The count of 0 shows that a query sees what earlier statements of the same script did. The
    // last statement has its semicolon but no line break after it.
    pdxtest::writeFile(dir / "good.sql", "DELETE FROM 受注明細;\nSELECT count(*) AS n FROM 受注明細;");
    auto good = runPdx({"sql", d, "-f", (dir / "good.sql").string()});
    EXPECT_EQ(good.exitStatus, 0) << good.err;
    EXPECT_EQ(good.out, "n\r\n0\r\n");  // CSV lines end as RFC 4180 says
    EXPECT_EQ(runPdx({"sql", d, "-f", (dir / "missing.sql").string()}).exitStatus, 1);
    // A BEGIN the script does not end is rolled back and said.
    const std::string counted = tableBytes();
    pdxtest::writeFile(dir / "open.sql", "BEGIN;\nUPDATE 顧客 SET 住所 = 'x';\n");
    auto open = runPdx({"sql", d, "-f", (dir / "open.sql").string()});
    EXPECT_EQ(open.exitStatus, 1);
    // The searched text means "without COMMIT". The UPDATE itself is valid, so the status of 1
    // comes from the transaction left open.
    EXPECT_NE(open.err.find("COMMIT せずに"), std::string::npos) << open.err;
    EXPECT_EQ(tableBytes(), counted);
    // A script file and a statement exclude each other; giving both is a usage error, hence 2 and
    // not the 1 of a missing script.
    EXPECT_EQ(runPdx({"sql", d, "-f", (dir / "good.sql").string(), "SELECT 1"}).exitStatus, 2);
}
