// Validity checks (.VAL): every sample's file reads against its table; each kind of rule refuses
// a record that breaks it, naming the field and the rule, with every file of the folder as it
// was; records that keep the rules are written and the .VAL stays byte for byte the same; rules
// this version does not enforce keep the table read-only, naming them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/validity_file.h"
#include "support/writer_support.h"

namespace {

using pdx::Field;
using pdx::FieldType;
using pdx::Value;

// Paths here are relative to the samples root. Each ends in a slash because file names are
// appended to it directly before the result goes to samplePath.
const std::string kRes = "leonhad_paradoxdriver/src/test/resources/";
const std::string kMyData = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";

bool hasTable(const std::filesystem::path& val) {
    for (const auto& p : pdxtest::tableFiles(val))
        if (pdx::text::equalIgnoreCase(p.extension().string(), ".db")) return true;
    return false;
}

// Builds the parameters of SampleValidity by walking the whole samples tree. The paths are kept
// relative to its root, so that samplePath can resolve them again and the test names do not depend
// on where the samples lie.
std::vector<std::string> sampleValidityFiles() {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pdxtest::samplesDir()))
        if (e.is_regular_file() && pdx::text::equalIgnoreCase(e.path().extension().string(), ".val") &&
            hasTable(e.path()))  // one lies without its table
            found.push_back(std::filesystem::relative(e.path(), pdxtest::samplesDir()).string());
    // A directory iterator gives entries in no specified order; sorting keeps the order of the
    // tests the same from one machine to the next.
    std::sort(found.begin(), found.end());
    return found;
}

// Returns the first .db among the files that belong with `val`. Throwing instead of returning an
// empty path makes a missing table show up as itself, not as a failure to open some other file.
std::filesystem::path tableOf(const std::filesystem::path& val) {
    for (const auto& p : pdxtest::tableFiles(val))
        if (pdx::text::equalIgnoreCase(p.extension().string(), ".db")) return p;
    throw std::runtime_error(val.string() + ": no table beside it");
}

class SampleValidity : public ::testing::TestWithParam<std::string> {};

// The entries end where the header says, and the field list at the end is the table's.
TEST_P(SampleValidity, ReadsAgainstItsTable) {
    const auto val = pdxtest::samplePath(GetParam());
    const pdx::Table t(tableOf(val));
    // The header goes in with the file because a .VAL is only meaningful against its table: a
    // field list that disagrees with the header is an error, and an exception here fails the test.
    const pdx::ValidityRules rules = pdx::readValidity(val, t.header());
    for (const auto& r : rules.fields) EXPECT_LT(size_t(r.field), t.schema().fields.size());
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and these paths
// hold slashes and dots, so the name has to go through testNameOf.
INSTANTIATE_TEST_SUITE_P(Samples, SampleValidity, ::testing::ValuesIn(sampleValidityFiles()),
                         [](const auto& info) { return pdxtest::testNameOf(info.param); });

// What the sample files hold, read off their bytes by hand.
TEST(Validity, TheRulesOfTheSamples) {
    // The Table is a temporary that lives until the end of the return statement, long enough for
    // readValidity to use its header. The rules that come back must not depend on it.
    auto read = [](const std::string& rel) {
        const auto val = pdxtest::samplePath(rel);
        return pdx::readValidity(val, pdx::Table(tableOf(val)).header());
    };
    // The list has an entry only for a field that has a rule, so the place in the list is not the
    // field number: entry 1 here describes field 3. Code that looks up a rule must compare
    // `field`, not index by it.
    auto area = read(kRes + "db/AREACODE.VAL");
    ASSERT_EQ(area.fields.size(), 2u);
    EXPECT_EQ(area.fields[0].field, 0);
    EXPECT_EQ(area.fields[0].picture, "###");
    EXPECT_EQ(area.fields[1].field, 3);
    EXPECT_EQ(area.fields[1].picture, "&&");
    EXPECT_FALSE(area.referentialIntegrity);

    auto logical = read(kRes + "fields/logical.val");
    ASSERT_EQ(logical.fields.size(), 1u);
    EXPECT_TRUE(logical.fields[0].required);
    // A default is kept as the bytes a record stores, not as a value. This single byte is what a
    // new record of fields/logical.db reads back as true in RefusedOrWrittenAsTheirRulesSay.
    EXPECT_EQ(logical.fields[0].defaultValue, std::string("\x81"));

    auto lookup = read(kRes + "joins/origin.val");
    ASSERT_EQ(lookup.fields.size(), 1u);
    EXPECT_EQ(lookup.fields[0].field, 1);
    // The lookup table is named without a folder, which is why the tests that write to such a
    // table copy its neighbours along with it.
    EXPECT_EQ(lookup.fields[0].lookupTable, "destination.db");

    EXPECT_TRUE(read(kRes + "joins/A.VAL").referentialIntegrity);
    EXPECT_TRUE(read(kRes + "joins/C.VAL").referentialIntegrity);
    auto lek = read("delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/lekarstva.VAL");
    ASSERT_EQ(lek.fields.size(), 2u);
    EXPECT_TRUE(lek.fields[0].required && lek.fields[1].required);
}

// One text tried against one picture. Both are UTF-8 and are turned into code points before they
// are compared; `fits` speaks of the whole text, so a text that ends too early does not fit.
struct PictureCase {
    const char* picture;
    const char* text;
    bool fits;
};

TEST(Validity, Pictures) {
    // In "[(*3{#}) ]*3{#}-*4{#}" the brackets make the area code optional: "123-4567" skips them
    // and fits, while "12-4567" has two digits where *3 wants three. A * without a number also
    // takes none, so "*#" fits the empty text. A ; makes the next character literal, so ";#@"
    // wants a real # first. Small letters are refused by & and !, not turned into capitals.
    const std::vector<PictureCase> cases = {
        {"###", "123", true},
        {"###", "12", false},
        {"###", "12a", false},
        {"&&", "NY", true},
        {"&&", "ny", false},
        {"&&", "N1", false},
        {"[(*3{#}) ]*3{#}-*4{#}", "(555) 123-4567", true},
        {"[(*3{#}) ]*3{#}-*4{#}", "123-4567", true},
        {"[(*3{#}) ]*3{#}-*4{#}", "12-4567", false},
        {"*#", "", true},
        {"*#", "0042", true},
        {"*#", "12a", false},
        {"{Yes,No}", "No", true},
        {"{Yes,No}", "Maybe", false},
        {";#@", "#x", true},
        {";#@", "1x", false},
        {"!?", "Ab", true},
        {"!?", "ab", false},
        {"?*?", "Ёлка", true},
        {"&*?", "ёлка", false},
    };
    // Matching goes by code point because one picture character stands for one letter: "Ё" is two
    // bytes in UTF-8 and would count as two if bytes were compared.
    for (const auto& c : cases)
        EXPECT_EQ(pdx::fitsPicture(pdx::toCodePoints(c.text), pdx::toCodePoints(c.picture)), c.fits)
            << c.picture << " / " << c.text;
    // A picture that is itself malformed (a bracket or brace left open, a * or ; with nothing
    // after it) throws, so that it cannot be mistaken for a text that merely does not fit.
    for (const char* bad : {"[#", "{#,", "*", ";"})
        EXPECT_THROW(pdx::fitsPicture(U"1", pdx::toCodePoints(bad)), pdx::ValueError) << bad;
}

using Entry = pdxtest::ValidityEntry;
using pdxtest::validityFile;
// Gives the bytes a record would store for `v` in field `f`. Minimum, maximum and default go into
// the .VAL in this form.
std::string encoded(const Field& f, const Value& v) {
    return pdxtest::encodedField(f, v);
}

// Every test starts in a folder of its own with T.DB, its T.VAL and one stored record, Id 1, which
// keeps all the rules. Updates of record 0 therefore start from a valid row, and a refusal can
// only come from the new values.
class ValidityWrites : public ::testing::Test {
protected:
    // Id Long key, Qty Short with a minimum and a maximum, Code Alpha with a picture, Note
    // Alpha required, Kind Alpha with a default.
    void SetUp() override {
        fields = {{"Id", FieldType::Long, 0},
                  {"Qty", FieldType::Short, 0},
                  {"Code", FieldType::Alpha, 8},
                  {"Note", FieldType::Alpha, 10},
                  {"Kind", FieldType::Alpha, 4}};
        pdx::CreateOptions o;
        o.keyFieldCount = 1;
        pdx::createTable(db(), fields, o);
        fields = pdx::Table(db()).header().schema.fields;  // with the sizes the table stores
        // The values of an entry are field number, required, minimum, maximum, default and
        // picture; an empty string means the field has no such rule. Field numbers count from 0,
        // so 1 is Qty. Id has no entry at all.
        pdxtest::writeFile(
            dir / "T.VAL",
            validityFile(fields, {{1, false, encoded(fields[1], int64_t(1)), encoded(fields[1], int64_t(99))},
                                  {2, false, "", "", "", "&&-###"},
                                  {3, true},
                                  {4, false, "", "", encoded(fields[4], std::string("std"))}}));
        // The writer opens after T.VAL is in place, so this first record is itself held to the
        // rules: Qty 5 lies within 1 to 99, "AB-123" fits &&-### and Note has a value.
        pdx::TableWriter w(db());
        w.insert(row(1, 5, "AB-123", "first", "x"));
        w.commit();
    }
    std::filesystem::path db() const { return dir / "T.DB"; }
    // Values come in the order of the fields. A nullptr text becomes a NULL value; it needs the
    // test because a std::string cannot be built from a null pointer.
    static std::vector<Value> row(int id, int qty, const char* code, const char* note, const char* kind) {
        auto text = [](const char* s) { return s ? Value(std::string(s)) : Value(); };
        return {int64_t(id), int64_t(qty), text(code), text(note), text(kind)};
    }
    pdxtest::TempDir dir{"val"};
    std::vector<Field> fields;
};

TEST_F(ValidityWrites, EachRuleRefusesWhatBreaksItAndNothingIsWritten) {
    struct Case {
        std::vector<Value> values;
        const char* field;
        const char* rule;
    };
    // Each row breaks exactly one rule, so the word found in the message must come from that rule.
    // Quantities 0 and 100 lie just outside the limits 1 and 99; "ab-123" has the right length but
    // small letters, and "AB-12" is one digit short.
    const std::vector<Case> cases = {
        {row(2, 0, "AB-123", "n", "k"), "Qty", "最小値"},    {row(2, 100, "AB-123", "n", "k"), "Qty", "最大値"},
        {row(2, 5, "ab-123", "n", "k"), "Code", "書式"},     {row(2, 5, "AB-12", "n", "k"), "Code", "書式"},
        {row(2, 5, "AB-123", nullptr, "k"), "Note", "必須"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Taken before the first writer opens and compared after both have closed, so it also
        // shows a lock, journal or scratch file left behind.
        const auto before = pdxtest::snapshotFolder(dir.path());
        for (int how = 0; how < 2; ++how) {  // as an insert, and as an update of the record there
            pdx::TableWriter w(db());
            try {
                if (how == 0) {
                    w.insert(c.values);
                } else {
                    auto v = c.values;
                    // The update keeps the key of the stored record, so it is not also a change of
                    // key.
                    v[0] = int64_t(1);
                    w.update(0, v);
                }
                w.commit();
                // Reached only if neither the change nor the commit threw. A try block is used in
                // place of EXPECT_THROW because the message has to be looked at too.
                ADD_FAILURE() << "accepted";
            } catch (const pdx::ValidityError& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(std::string("「") + c.field + "」"), std::string::npos) << what;
                EXPECT_NE(what.find(c.rule), std::string::npos) << what;
                EXPECT_NE(what.find("T.VAL"), std::string::npos) << what;
            }
            // The refused change must not linger in the writer: if it did, a later commit would
            // write the record that was just refused.
            EXPECT_FALSE(w.pending());
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
}

TEST_F(ValidityWrites, RecordsThatKeepTheRulesAreWrittenAndDefaultsFillNewRecords) {
    const std::string val = pdxtest::readFile(dir / "T.VAL");
    {
        pdx::TableWriter w(db());
        // Quantities 1 here and 99 in the next record are the limits themselves, so both ends of
        // the range count as allowed.
        w.insert(row(2, 1, "ZZ-000", "n", nullptr));  // the default fills Kind
        w.insert(row(3, 99, "QQ-999", "m", "own"));
        w.update(0, row(1, 50, "AB-124", "first", nullptr));  // an update keeps NULL: defaults are for new records
        w.commit();
    }
    // Records come in key order. Both inserts have keys above 1, so the record with Id 1 stays
    // number 0 for the update above, and 1 and 2 are the new ones.
    const auto records = pdxtest::readRecords(db());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1][4], Value(std::string("std")));
    EXPECT_EQ(records[2][4], Value(std::string("own")));
    EXPECT_TRUE(pdx::isNull(records[0][4]));
    EXPECT_EQ(pdxtest::readFile(dir / "T.VAL"), val);
    EXPECT_TRUE(pdxtest::checkProblems(db()).empty());
}

// A memo's record bytes only say where its text is: "required" is the rule there is for it.
TEST(ValidityMemo, ARequiredMemoTakesAValueAndRefusesNone) {
    pdxtest::TempDir dir("val-memo");
    const auto db = dir / "T.DB";
    // The default options give the table no key, so the loop below can insert Id 1 twice without a
    // clash.
    pdx::createTable(db, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Memo, 20}}, {});
    const auto fields = pdx::Table(db).header().schema.fields;
    pdxtest::writeFile(dir / "T.VAL", validityFile(fields, {{1, true}}));
    // The field has size 20: the first text is short, while the 3000 characters cannot lie in the
    // record and go to the memo file. Both must count as a value for the required rule.
    for (const auto& memo : {std::string("short"), std::string(3000, 'm')}) {
        pdx::TableWriter w(db);
        w.insert({int64_t(1), memo});
        w.commit();
    }
    pdx::TableWriter w(db);
    // The insert itself refuses the record, without waiting for a commit. The count below is read
    // while this writer is still open and finds just the two committed records.
    EXPECT_THROW(w.insert({int64_t(2), Value()}), pdx::ValidityError);
    EXPECT_EQ(pdxtest::readRecords(db).size(), 2u);
}

// A value stored before the rule was made may stay: a change to another field passes.
TEST_F(ValidityWrites, AnOldValueThatBreaksARuleMayStayWhileOthersChange) {
    {
        // Written with no rules in force.
        std::filesystem::rename(dir / "T.VAL", dir / "T.OFF");
        // The rules file is renamed before the writer opens and put back only after the commit, so
        // it is absent at whatever moment the writer looks for it. The record would otherwise
        // break three rules: Qty 500 is over 99, "bad" does not fit the picture and Note is
        // missing.
        pdx::TableWriter w(db());
        w.insert(row(7, 500, "bad", nullptr, "k"));
        w.commit();
        std::filesystem::rename(dir / "T.OFF", dir / "T.VAL");
    }
    pdx::TableWriter w(db());
    // Key 7 sorts after key 1, so this is record 1. Only Kind differs from what is stored; the
    // three bad values are given again unchanged, which is what lets them pass.
    w.update(1, row(7, 500, "bad", nullptr, "kk"));
    w.commit();
    EXPECT_EQ(pdxtest::readRecords(db())[1][4], Value(std::string("kk")));
}

// A date, a time or a timestamp fits its picture when it does in a form it may be typed in
// (month, day and year in the usual orders; the clock in 24 or 12 hours); one that fits in
// none is refused naming the field and the picture, with nothing written.
TEST(ValidityPictures, DatesAndTimesFitInTheFormsTheyAreTypedIn) {
    pdxtest::TempDir dir("valdates");
    const auto db = dir / "T.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(
        db, {{"Id", FieldType::Long, 0}, {"D", FieldType::Date, 0}, {"T", FieldType::Time, 0}, {"S", FieldType::Timestamp, 0}},
        o);
    const auto fields = pdx::Table(db).header().schema.fields;
    pdxtest::writeFile(dir / "T.VAL",
                       validityFile(fields, {{1, false, "", "", "", "##/##/19##"},
                                             {2, false, "", "", "", "#:## {AM,PM}"},
                                             {3, false, "", "", "", "##.##.#### {#,##}:##"}}));
    const auto date = [](int y, int m, int d) { return Value(pdx::Date{pdx::daysFromCivil(y, m, d)}); };
    // Times are milliseconds since midnight: 9:05 gives (9 * 60 + 5) * 60,000 = 32,700,000. A
    // timestamp adds the same count to its days times 86,400,000, as a double.
    const auto time = [](int h, int m) { return Value(pdx::Time{(h * 60 + m) * 60'000}); };
    const auto stamp = [](int y, int mo, int d, int h, int mi) {
        return Value(pdx::Timestamp{double(pdx::daysFromCivil(y, mo, d)) * 86'400'000.0 + (h * 60 + mi) * 60'000.0});
    };
    struct Case {
        const char* what;
        int field;
        Value value;
        const char* refusedPicture;  // nullptr: accepted
    };
    // 5 March 1999 fits as 03/05/1999, but 2024 has 20 where the picture has a literal 19. 21:05
    // fits "#:## {AM,PM}" only as 9:05 PM, while 10:05 needs two hour digits on either clock. The
    // last timestamp is 9:00:03, and the picture ends at the minutes.
    const std::vector<Case> cases = {
        {"a date of the century the picture names", 1, date(1999, 3, 5), nullptr},
        {"a date of another century", 1, date(2024, 3, 5), "##/##/19##"},
        {"a morning time, its hour in one digit", 2, time(9, 5), nullptr},
        {"an evening time, in 12 hours", 2, time(21, 5), nullptr},
        {"a time of two hour digits either way", 2, time(10, 5), "#:## {AM,PM}"},
        {"a timestamp day first", 3, stamp(2024, 3, 5, 9, 15), nullptr},
        {"a timestamp with seconds the picture has no room for", 3,
         Value(pdx::Timestamp{double(pdx::daysFromCivil(2024, 3, 5)) * 86'400'000.0 + 1'000.0 * 3 + 9 * 3'600'000.0}),
         "##.##.#### {#,##}:##"},
    };
    // The key goes up for refused cases too, so no case can fail on a duplicate key in place of
    // its picture.
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields not under test stay NULL. They have pictures of their own, and a NULL is not
        // held against a picture.
        std::vector<Value> values(4);
        values[0] = int64_t(++id);
        values[size_t(c.field)] = c.value;
        const auto before = pdxtest::snapshotFolder(dir.path());
        try {
            pdx::TableWriter w(db);
            w.insert(values);
            w.commit();
            if (c.refusedPicture) ADD_FAILURE() << "accepted";
        } catch (const pdx::ValidityError& e) {
            const std::string what = e.what();
            if (!c.refusedPicture) {
                ADD_FAILURE() << what;
                // Skips the folder comparison, which has a meaning only for a case that should
                // have been refused.
                continue;
            }
            EXPECT_NE(what.find("「" + fields[size_t(c.field)].name + "」"), std::string::npos) << what;
            EXPECT_NE(what.find(std::string("書式「") + c.refusedPicture + "」"), std::string::npos) << what;
        }
        // An accepted record changes the table, so only a refusal is compared with the snapshot.
        // The writer lives inside the try block and is already closed here.
        if (!c.refusedPicture) continue;
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
}

// `make` receives the records of the copied table, so a case can change one field of a real record
// and keep the rest valid. It is a plain function pointer, so the lambdas given for it cannot
// capture anything.
struct SampleCase {
    std::string table;
    std::vector<Value> (*make)(const pdxtest::Records& records);
    const char* refusedRule;  // nullptr: accepted
};

// Rules of real .VAL files on copies of their tables.
TEST(ValidityOnSamples, RefusedOrWrittenAsTheirRulesSay) {
    // The AREACODE cases start from its first record and break one picture at a time: "99A" fails
    // ### in field 0, and "nj" fails && in field 3. With only the code changed to 999 the same
    // record is accepted. For joinb, 3 is in the lookup table and 9 is not.
    const std::vector<SampleCase> cases = {
        {kRes + "db/AREACODE.DB",
         [](const pdxtest::Records& r) {
             auto v = r[0];
             v[0] = std::string("99A");
             return v;
         },
         "書式"},
        {kRes + "db/AREACODE.DB",
         [](const pdxtest::Records& r) {
             auto v = r[0];
             v[0] = std::string("999");
             v[3] = std::string("nj");
             return v;
         },
         "書式"},
        {kRes + "db/AREACODE.DB",
         [](const pdxtest::Records& r) {
             auto v = r[0];
             v[0] = std::string("999");
             return v;
         },
         nullptr},
        {kRes + "joins/paradox-ascii.db", [](const pdxtest::Records&) { return std::vector<Value>{Value{}}; }, "必須"},
        {kRes + "joins/paradox-ascii.db", [](const pdxtest::Records&) { return std::vector<Value>{std::string("x")}; },
         nullptr},
        {kRes + "joins/joinb.db", [](const pdxtest::Records&) { return std::vector<Value>{int64_t(9)}; }, "参照表"},
        {kRes + "joins/joinb.db", [](const pdxtest::Records&) { return std::vector<Value>{int64_t(3)}; }, nullptr},
        {kRes + "fields/logical.db", [](const pdxtest::Records&) { return std::vector<Value>{Value{}}; }, nullptr},
        // Firstb's BirthDay has the picture "  .  .", spaces and dots only: no date is typed so.
        {kMyData + "Firstb.db",
         [](const pdxtest::Records& r) {
             auto v = r[0];
             v[0] = Value{};  // its counter gives the key
             v[5] = pdx::Date{pdx::daysFromCivil(1990, 1, 2)};
             return v;
         },
         "書式「  .  .」"},
        {kMyData + "Firstb.db",
         [](const pdxtest::Records& r) {
             // The counterpart of the case above: with BirthDay NULL its picture has nothing to
             // judge, so the same record goes in.
             auto v = r[0];
             v[0] = Value{};
             v[5] = Value{};
             return v;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + (c.refusedRule ? std::string(" refusing ") + c.refusedRule : std::string(" accepting")));
        pdxtest::TempDir dir("vals");
        // The lookup table lies beside the table.
        for (const auto& e : std::filesystem::directory_iterator(pdxtest::samplePath(c.table).parent_path()))
            if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir / e.path().filename());
        const auto db = dir / pdxtest::samplePath(c.table).filename();
        const auto records = pdxtest::readRecords(db);
        const auto before = pdxtest::snapshotFolder(dir.path());
        std::vector<Value> values = c.make(records);
        if (c.refusedRule) {
            {
                // The writer has a block of its own so that it is closed before the folder is
                // compared with the snapshot.
                pdx::TableWriter w(db);
                try {
                    w.insert(values);
                    ADD_FAILURE() << "accepted";
                } catch (const pdx::ValidityError& e) {
                    EXPECT_NE(std::string(e.what()).find(c.refusedRule), std::string::npos) << e.what();
                }
            }
            EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
            continue;
        }
        // A record of the sample that breaks its rule already (joinb's) stays what the check finds.
        const auto breachesBefore = pdx::checkTableReport(db).breaches;
        {
            pdx::TableWriter w(db);
            w.insert(values);
            w.commit();
        }
        const auto after = pdxtest::readRecords(db);
        EXPECT_EQ(after.size(), records.size() + 1);
        for (const auto& name : pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())))
            EXPECT_FALSE(pdx::text::equalIgnoreCase(std::filesystem::path(name).extension().string(), ".val")) << name;
        // The field is both required and has a default, and a NULL was inserted. The default must
        // be filled in before the required rule is applied, or the insert would have been refused.
        if (c.table.find("logical") != std::string::npos) EXPECT_EQ(after.back()[0], Value(true));  // its default
        const auto report = pdx::checkTableReport(db);
        EXPECT_TRUE(report.problems.empty());
        // Problems of the file must be none, but breaches of rules are compared with those found
        // before the insert: the new record may add none, and the old ones must still be reported.
        EXPECT_EQ(report.breaches, breachesBefore);
    }
}

// Referential integrity, and a .VAL that does not describe the table, keep it read-only.
TEST(ValidityOnSamples, RulesNotEnforcedKeepTheTableReadOnly) {
    struct Case {
        std::string table;
        const char* named;
    };
    for (const Case& c : std::vector<Case>{{kRes + "joins/A.db", "参照整合性"},
                                           {kRes + "joins/B.db", "参照整合性"},
                                           {kRes + "joins/primary.db", "参照整合性"}}) {
        SCOPED_TRACE(c.table);
        pdxtest::TempDir dir("valro");
        const auto db = pdxtest::copyTable(pdxtest::samplePath(c.table), dir.path());
        const std::string why = pdx::readOnlyReason(db, pdx::Table(db).header());
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
    }
    pdxtest::TempDir dir("valro");
    const auto db = pdxtest::copyTable(pdxtest::samplePath(kRes + "fields/logical.db"), dir.path());
    // The table has a single field, so a count of 2 makes the .VAL disagree with it. The reason
    // must then name the file, and a writer must fail on opening, before any change can be tried.
    pdxtest::patchBytes(dir / "logical.val", 0x52, std::string("\x02", 1));  // the field list counts 2 fields
    const std::string why = pdx::readOnlyReason(db, pdx::Table(db).header());
    EXPECT_NE(why.find("logical.val"), std::string::npos) << why;
    EXPECT_THROW(pdx::TableWriter{db}, pdx::ReadOnlyError);
}

}  // namespace
