// Statements a user may well type, sent through pdx sql to copies of the samples on the newer
// write paths: BCD literals far longer than a BCD holds, keys of a field's full width under
// DBWINUS0, referential integrity fields set to themselves, and INSERT ... SELECT of children
// some of whose parents are missing. Each is done whole or refused whole with a short message
// that names the field, and pdx check is clean afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdxtest::runPdx;

// Runs SQL statements through the pdx command on temporary copies of sample tables and checks that
// each one either takes full effect or changes nothing. A table of cases drives one parameterized
// test: copy the tables, snapshot the folder, run the statement, compare the exit status, message,
// files and dump, then run pdx check. A separate test at the end goes below the command line and
// reads the table and its secondary indexes through the engine.
const std::string kRes = "leonhad_paradoxdriver/src/test/resources/";
const std::string kDelphi = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";

void copyFiles(const fs::path& folder, const fs::path& to, const std::vector<std::string>& stems) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // The dot is part of the match, so the stem "A" takes A.DB and its companion files but not
        // those of a table whose name merely begins with A. The comparison is case-sensitive.
        for (const auto& stem : stems)
            if (name.rfind(stem + ".", 0) == 0) fs::copy_file(e.path(), to / name);
    }
}

std::string digits(size_t n, char c = '9') {
    return std::string(n, c);
}

// One case of the parameterized test. A null refusal means the statement must succeed, and an
// empty table skips the comparison with dump.
struct Statement {
    const char* what;
    std::string folder;              // under the samples
    std::vector<std::string> stems;  // the tables copied from it (every file of each)
    std::string sql;
    const char* refusal;  // a part of the message; nullptr when the statement is done
    std::string table;    // the table dumped afterwards
    std::string dump;     // what pdx dump prints of it then, a line a record
};

// The dump of the untouched bcd sample, which the refused statements must leave as it is. The
// second row of B is negative and the third is empty, so WHERE B = 1 picks the first row alone.
const std::string kBcdBefore =
    "A,B,C\n1.23,1,0.12299999999999999800000000000000\n-1.23,-1,-0.12299999999999999800000000000000\n"
    "0.00,,0.99990000000000001180000000000000\n";
const std::string kChildrenBefore = "C,A,B\n1,1,4\n2,2,5\n3,3,6\n";

// The list is built on the first call and kept for the whole run. In the leading-zeros case the
// literal has 9,993 characters but its value is 1.5, so it must be accepted and dumped as 1.50:
// length alone is no ground for refusal. In the UNION ALL case the rows with A = 1, 2 and 3 have
// parents and only the last, with 77, does not, yet none of the four may remain.
const std::vector<Statement>& statements() {
    static const std::vector<Statement> all = {
        {"BCD text literal of 10,000 digits",
         kRes + "fields/",
         {"bcd"},
         "UPDATE bcd SET A = '" + digits(10000) + "' WHERE B = 1",
         "(10000 文字) は整数部が",
         "bcd",
         kBcdBefore},
        {"BCD text literal of 10,000 decimals",
         kRes + "fields/",
         {"bcd"},
         "UPDATE bcd SET C = '0." + digits(10000, '1') + "' WHERE B = 1",
         "フィールド「C」",
         "bcd",
         kBcdBefore},
        {"BCD number literal of 10,000 digits",
         kRes + "fields/",
         {"bcd"},
         "UPDATE bcd SET B = " + digits(10000) + " WHERE B = 1",
         "フィールド「B」",
         "bcd",
         kBcdBefore},
        {"BCD literal of 10,000 digits, all but three leading zeros",
         kRes + "fields/",
         {"bcd"},
         "UPDATE bcd SET A = '" + digits(9990, '0') + "1.5' WHERE B = 1",
         nullptr,
         "bcd",
         "A,B,C\n1.50,1,0.12299999999999999800000000000000\n-1.23,-1,-0.12299999999999999800000000000000\n"
         "0.00,,0.99990000000000001180000000000000\n"},
        {"BCD insert whose third field is too long",
         kRes + "fields/",
         {"bcd"},
         "INSERT INTO bcd (A, B, C) VALUES ('1.5', '2', '" + digits(10000) + "')",
         "フィールド「C」",
         "bcd",
         kBcdBefore},
        {"a key of the field's full width under DBWINUS0",
         kDelphi,
         {"TelephNum"},
         "INSERT INTO TelephNum (Name, Teleph) VALUES ('ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉé', 'full')",
         nullptr,
         "",
         ""},
        {"a key one character wider than the field",
         kDelphi,
         {"TelephNum"},
         "INSERT INTO TelephNum (Name, Teleph) VALUES ('ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉéé', 'wide')",
         "21 バイト",
         "",
         ""},
        {"a child's foreign key set to itself",
         kRes + "joins/",
         {"A", "B", "C"},
         "UPDATE C SET A = A, B = B",
         nullptr,
         "C",
         kChildrenBefore},
        {"a parent's key that children hold set to itself",
         kRes + "joins/",
         {"A", "B", "C"},
         "UPDATE A SET A = A",
         nullptr,
         "A",
         "A\n1\n2\n3\n"},
        {"a parent's key changed to its own value by arithmetic",
         kRes + "joins/",
         {"A", "B", "C"},
         "UPDATE A SET A = A + 0 WHERE A = 2",
         nullptr,
         "A",
         "A\n1\n2\n3\n"},
        {"INSERT ... SELECT of children, the last without its parent",
         kRes + "joins/",
         {"A", "B", "C"},
         "INSERT INTO C (C, A, B) SELECT A + 10, A, NULL FROM A UNION ALL SELECT 99, 77, NULL",
         "A = 77",
         "C",
         kChildrenBefore},
        {"INSERT ... SELECT of parents, then of their children",
         kRes + "joins/",
         {"A", "B", "C"},
         "INSERT INTO A (A) SELECT C + 40 FROM C",
         nullptr,
         "A",
         "A\n1\n2\n3\n41\n42\n43\n"},
        {"a parent and its child in one run, child first",
         kRes + "joins/",
         {"A", "B", "C"},
         "INSERT INTO C (C, A, B) VALUES (9, 7, NULL); INSERT INTO A (A) VALUES (7)",
         "1 つだけ",
         "C",
         kChildrenBefore},
    };
    return all;
}

class HostileStatements : public testing::TestWithParam<Statement> {};

TEST_P(HostileStatements, AreDoneWholeOrRefusedWholeWithAShortMessage) {
    const Statement& s = GetParam();
    pdxtest::TempDir dir("hostile");
    copyFiles(pdxtest::samplePath(s.folder), dir.path(), s.stems);
    // Taken after the copy and before the statement, so that any difference found later comes from
    // the statement.
    const auto before = pdxtest::snapshotFolder(dir.path());
    const auto r = runPdx({"sql", dir.path().string(), s.sql});
    // A crash ends the process by a signal, which must not pass for a refusal.
    EXPECT_EQ(r.signal, 0);
    if (s.refusal) {
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        EXPECT_NE(r.err.find(s.refusal), std::string::npos) << r.err;
        // A message that repeated a 10,000-digit literal would go far over this limit.
        EXPECT_LT(r.err.size(), 1000u) << "the reason is buried under the value";
        // Compares the files themselves, so a refusal that rewrote a table or left an extra file
        // behind fails even when the dump looks right.
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    } else {
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    }
    if (!s.table.empty())
        EXPECT_EQ(pdxtest::lines(runPdx({"dump", dir.path().string(), s.table}).out), pdxtest::lines(s.dump));
    // Run after refusals as well as successes, since a dump of the records would not show an index
    // out of step with its table.
    const auto check = runPdx({"check", dir.path().string()});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

// GoogleTest allows only letters, digits and underscores in these names, so spaces and punctuation
// are dropped: "BCD number literal of 10,000 digits" becomes BCDnumberliteralof10000digits. Names
// must also be unique, so two descriptions may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Samples, HostileStatements, testing::ValuesIn(statements()), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

// The full-width key reads back with every character, and the secondary index holds it where a
// rebuild puts it.
TEST(HostileStatements, AFullWidthKeyUnderDbwinus0IsKeptWholeInTableAndIndex) {
    pdxtest::TempDir dir("fullwidth");
    copyFiles(pdxtest::samplePath(kDelphi), dir.path(), {"TelephNum"});
    const std::string name = "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉé";
    // Everything below looks for this row, so the test stops here if the insert fails.
    ASSERT_EQ(runPdx({"sql", dir.path().string(), "INSERT INTO TelephNum (Name, Teleph) VALUES ('" + name + "', 'x')"})
                  .exitStatus,
              0);
    const auto r = runPdx({"sql", dir.path().string(), "SELECT Name, Teleph FROM TelephNum WHERE Teleph = 'x'"});
    // The row is printed with a comma between its fields, so finding the name directly followed by
    // ",x" shows that its end was not cut off.
    EXPECT_NE(r.out.find(name + ",x"), std::string::npos) << r.out;
    const fs::path db = dir / "TelephNum.DB";
    pdx::Table table(db);
    const auto indexes = pdx::findSecondaryIndexes(db, table.header());
    // Without an index the loop below would check nothing and still pass.
    ASSERT_FALSE(indexes.empty());
    // Compares the stored entries with ones built afresh from the table's records, in order, so an
    // entry in the wrong place fails as much as a missing one.
    for (const auto& idx : indexes) EXPECT_EQ(pdx::readEntries(idx), pdx::buildEntries(table, idx)) << idx.fileName();
}

}  // namespace
