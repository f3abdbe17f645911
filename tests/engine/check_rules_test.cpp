// The check of records against their table's .VAL: each rule a record breaks is reported with
// the record, the field, the rule and the value, apart from damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/validity_file.h"

namespace {

using pdx::FieldType;
using pdx::Value;

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "  " + l + "\n";
    return s;
}

Value text(const char* s) {
    return s ? Value(std::string(s)) : Value();
}

// T: Id Long key; Qty Short from 1 to 99; Code Alpha with a picture; Note Alpha required;
// Kind Alpha looked up in KINDS; Text Memo required. The records are written before the .VAL
// is put beside them, as another program that does not keep the rules would.
class CheckRules : public ::testing::Test {
protected:
    void SetUp() override {
        pdx::createTable(dir / "KINDS.DB", {{"Kind", FieldType::Alpha, 4}}, {});
        pdx::TableWriter kinds(dir / "KINDS.DB");
        kinds.insert({std::string("a")});
        kinds.insert({std::string("b")});
        kinds.commit();

        pdx::CreateOptions o;
        o.keyFieldCount = 1;
        pdx::createTable(db(),
                         {{"Id", FieldType::Long, 0},
                          {"Qty", FieldType::Short, 0},
                          {"Code", FieldType::Alpha, 8},
                          {"Note", FieldType::Alpha, 10},
                          {"Kind", FieldType::Alpha, 4},
                          {"Text", FieldType::Memo, 20}},
                         o);
        fields = pdx::Table(db()).header().schema.fields;
    }

    void write(const std::vector<std::vector<Value>>& records) {
        pdx::TableWriter w(db());
        for (const auto& r : records) w.insert(r);
        w.commit();
        pdxtest::writeFile(dir / "T.VAL",
                           pdxtest::validityFile(fields, {{1, false, pdxtest::encodedField(fields[1], int64_t(1)),
                                                           pdxtest::encodedField(fields[1], int64_t(99))},
                                                          {2, false, "", "", "", "&&-###"},
                                                          {3, true},
                                                          {4, false, "", "", "", "", "KINDS.DB"},
                                                          {5, true}}));
    }

    static std::vector<Value> row(int id, int qty, const char* code, const char* note, const char* kind,
                                  const char* memo = "m") {
        return {int64_t(id), int64_t(qty), text(code), text(note), text(kind), text(memo)};
    }

    std::filesystem::path db() const { return dir / "T.DB"; }
    pdxtest::TempDir dir{"check-rules"};
    std::vector<pdx::Field> fields;
};

TEST_F(CheckRules, EachBrokenRuleIsReportedWithRecordFieldRuleAndValue) {
    write({row(1, 5, "AB-123", "ok", "a"), row(2, 0, "AB-123", "ok", "a"), row(3, 100, "AB-123", "ok", "b"),
           row(4, 5, "ab-123", "ok", "a"), row(5, 5, "AB-123", nullptr, "a"), row(6, 5, "AB-123", "ok", "z"),
           row(7, 5, "AB-123", "ok", "a", nullptr), row(8, 0, "x", "ok", nullptr)});
    struct Expected {
        const char* where;  // record and field
        const char* rule;
        const char* value;  // the part that names the value
    };
    const std::vector<Expected> expected = {
        {"レコード 2、フィールド「Qty」", "最小値の規則", "値 0 は最小値 1 より小さい"},
        {"レコード 3、フィールド「Qty」", "最大値の規則", "値 100 は最大値 99 より大きい"},
        {"レコード 4、フィールド「Code」", "書式の規則", "ab-123"},
        {"レコード 5、フィールド「Note」", "必須の規則", "値が入力されていません"},
        {"レコード 6、フィールド「Kind」", "参照表の規則", "参照表 KINDS.DB の最初のフィールドにありません"},
        {"レコード 7、フィールド「Text」", "必須の規則", "値が入力されていません"},
        // One record breaking two rules gives a line for each; a NULL breaks no lookup.
        {"レコード 8、フィールド「Qty」", "最小値の規則", "値 0"},
        {"レコード 8、フィールド「Code」", "書式の規則", "x"},
    };
    const pdx::CheckReport report = pdx::checkTableReport(db());
    EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
    ASSERT_EQ(report.breaches.size(), expected.size()) << joined(report.breaches);
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = report.breaches[i];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind(std::string("T: ") + expected[i].where + ": " + expected[i].rule, 0), 0u);
        EXPECT_NE(line.find(expected[i].value), std::string::npos);
        EXPECT_NE(line.find("T.VAL"), std::string::npos);
        EXPECT_NE(line.find("ファイルの損傷ではありません"), std::string::npos);
    }
    // The plain check counts them with the problems: pdx check ends with status 1.
    EXPECT_EQ(pdx::checkTable(db()), report.breaches);
}

TEST_F(CheckRules, RecordsThatKeepTheRulesAreClean) {
    write({row(1, 1, "AB-123", "ok", "a"), row(2, 99, "ZZ-999", "x", "b"), row(3, 50, "QQ-000", "y", nullptr)});
    const pdx::CheckReport report = pdx::checkTableReport(db());
    EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
    EXPECT_TRUE(report.breaches.empty()) << joined(report.breaches);
}

// Many records breaking one rule: the first lines, then how many more.
TEST_F(CheckRules, ManyBreachesOfOneRuleAreSummedUp) {
    std::vector<std::vector<Value>> records;
    for (int i = 1; i <= 25; ++i) records.push_back(row(i, 5, "AB-123", nullptr, "a"));
    records.push_back(row(26, 0, "AB-123", "ok", "a"));
    write(records);
    const auto breaches = pdx::checkTableReport(db()).breaches;
    ASSERT_EQ(breaches.size(), 22u) << joined(breaches);
    EXPECT_NE(breaches[20].find("レコード 26、フィールド「Qty」"), std::string::npos) << breaches[20];
    EXPECT_NE(breaches[21].find("フィールド「Note」の必須の規則に合わないレコードが 5 件"), std::string::npos)
        << breaches[21];
}

// A rule the check cannot follow is a note, and the other rules are still checked.
TEST_F(CheckRules, ALookupTableThatIsNotThereIsANote) {
    write({row(1, 0, "AB-123", "ok", "z")});
    std::filesystem::remove(dir / "KINDS.DB");
    const pdx::CheckReport report = pdx::checkTableReport(db());
    EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
    ASSERT_EQ(report.breaches.size(), 1u) << joined(report.breaches);
    EXPECT_NE(report.breaches[0].find("最小値の規則"), std::string::npos);
    ASSERT_EQ(report.notes.size(), 1u) << joined(report.notes);
    EXPECT_NE(report.notes[0].find("KINDS.DB"), std::string::npos) << report.notes[0];
}

TEST_F(CheckRules, AnUnreadableValIsAProblem) {
    write({row(1, 5, "AB-123", "ok", "a")});
    pdxtest::writeFile(dir / "T.VAL", std::string(20, '\x01'));
    const pdx::CheckReport report = pdx::checkTableReport(db());
    ASSERT_EQ(report.problems.size(), 1u) << joined(report.problems);
    EXPECT_NE(report.problems[0].find("T.VAL"), std::string::npos) << report.problems[0];
}

TEST_F(CheckRules, PdxCheckSaysTheyAreNoDamage) {
    write({row(1, 5, "AB-123", "ok", "a"), row(2, 0, "AB-123", "ok", "a")});
    auto r = pdxtest::runPdx({"check", dir.path().string(), "T"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.out.find("T: レコード 2、フィールド「Qty」: 最小値の規則"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("問題は 1 件です（うち 1 件は入力規則 (.VAL) に合わないレコードで、ファイルの損傷ではありません）"),
        std::string::npos)
        << r.out;
    auto clean = pdxtest::runPdx({"check", dir.path().string(), "KINDS"});
    EXPECT_EQ(clean.exitStatus, 0) << clean.out;
}

}  // namespace

namespace {

// Referential integrity on a copy of the samples' joins folder: C's fields A and B must hold a
// key of A and of B. Records another program added with no parent are reported, one line for
// each rule they break; a blank foreign key needs no parent.
TEST(CheckIntegrity, ARecordWithoutItsParentIsReported) {
    pdxtest::TempDir dir("check-ri");
    const auto joins = pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins");
    for (const auto& e : std::filesystem::directory_iterator(joins))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir / e.path().filename());
    EXPECT_TRUE(pdx::checkTableReport(dir / "C.DB").breaches.empty());

    std::filesystem::rename(dir / "C.VAL", dir / "C.OFF");
    {
        pdx::TableWriter w(dir / "C.DB");
        w.insert({int64_t(4), int64_t(9), int64_t(4)});
        w.insert({int64_t(5), int64_t(8), int64_t(7)});
        w.insert({int64_t(6), int64_t(1), Value()});
        w.commit();
    }
    std::filesystem::rename(dir / "C.OFF", dir / "C.VAL");

    const pdx::CheckReport report = pdx::checkTableReport(dir / "C.DB");
    EXPECT_TRUE(report.problems.empty()) << joined(report.problems);
    const std::vector<std::string> expected = {
        "C: 参照整合性「Reference A」: レコード 4 の A = 9 が親テーブル A.db にありません",
        "C: 参照整合性「Reference A」: レコード 5 の A = 8 が親テーブル A.db にありません",
        "C: 参照整合性「Reference B」: レコード 5 の B = 7 が親テーブル B.db にありません",
    };
    ASSERT_EQ(report.breaches.size(), expected.size()) << joined(report.breaches);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.breaches[i].rfind(expected[i], 0), 0u) << report.breaches[i];
        EXPECT_NE(report.breaches[i].find("ファイルの損傷ではありません"), std::string::npos) << report.breaches[i];
    }
}

}  // namespace
