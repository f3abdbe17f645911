// Referential integrity (.VAL): the rules the samples hold, read off their bytes; a run of
// changes on a copy of the samples' folder, each refused (naming the rule and the other table,
// with every file as it was) or written (then pdx check is clean and pxlib reads the table as
// we do); the other table read afresh once it changed; and rules that cannot be enforced
// keeping the table read-only.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/alter.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/referential.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/read_only.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/ascii.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdx::Value;

const std::string kJoins = "leonhad_paradoxdriver/src/test/resources/joins/";

std::filesystem::path copyJoins(const pdxtest::TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(pdxtest::samplePath(kJoins)))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir / e.path().filename());
    return dir.path();
}

pdx::ValidityRules rulesOf(const std::string& val, const std::string& db) {
    return pdx::readValidity(pdxtest::samplePath(kJoins + val), pdx::Table(pdxtest::samplePath(kJoins + db)).header());
}

struct RuleCase {
    std::string name, other;
    std::vector<int> child, parent;
    bool cascade;
};

void expectRules(const std::vector<pdx::Reference>& got, const std::vector<RuleCase>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].otherTable, want[i].other);
        EXPECT_EQ(got[i].childFields, want[i].child);
        EXPECT_EQ(got[i].parentFields, want[i].parent);
        EXPECT_EQ(got[i].cascade, want[i].cascade);
    }
}

// Each side of a rule as its own .VAL names it: a child its parents, a parent its children.
TEST(Referential, TheRulesOfTheSamples) {
    const auto c = rulesOf("C.VAL", "C.DB");
    expectRules(c.integrity.parents,
                {{"Reference A", "A.db", {1}, {0}, true}, {"Reference B", "B.db", {2}, {0}, true}});
    EXPECT_TRUE(c.integrity.children.empty());
    expectRules(rulesOf("A.VAL", "A.db").integrity.children, {{"Reference A", "C.DB", {1}, {0}, true}});
    expectRules(rulesOf("fk3.val", "fk3.db").integrity.parents, {{"reference", "primary.db", {2}, {0}, false}});
    expectRules(rulesOf("fk4.val", "fk4.db").integrity.parents, {{"reference", "two.db", {1, 3}, {0, 1}, true}});
    expectRules(rulesOf("two.val", "two.db").integrity.children, {{"reference", "fk4.DB", {1, 3}, {0, 1}, false}});
    const auto multiple = rulesOf("multiple.val", "multiple.db");
    expectRules(multiple.integrity.parents,
                {{"fk2", "primary.db", {3}, {0}, true}, {"fk_multiple_primary", "primary.db", {1}, {0}, true}});
    expectRules(multiple.integrity.children, {{"to_multiple", "to_multiple.db", {1}, {0}, true}});
    const auto primary = rulesOf("primary.val", "primary.db");
    EXPECT_TRUE(primary.integrity.parents.empty());
    ASSERT_EQ(primary.integrity.children.size(), 5u);
    EXPECT_EQ(primary.integrity.children[2].otherTable, "fk3.db");
    EXPECT_EQ(primary.integrity.children[2].childFields, std::vector<int>{2});
}

enum class Op { Insert, Update, Delete };

struct Step {
    const char* table;
    Op op;
    int64_t index;  // Update, Delete: the record in table order
    std::vector<Value> values;
    const char* refused;  // a part of the refusal; nullptr when the change goes through
};

Value n(int64_t v) {
    return Value(v);
}
Value s(const char* v) {
    return Value(std::string(v));
}

// One folder, changed step by step: each step sees the steps before it. C.DB is the child of
// A.db and B.db (update rule cascade); fk2.db of primary.db (prohibit); fk4.DB of two.db
// through two fields (its two records hold blank foreign keys).
TEST(Referential, ChangesKeepTheRulesOrAreRefusedWithNothingWritten) {
    const std::vector<Step> steps = {
        {"C.DB", Op::Insert, 0, {n(4), n(9), n(4)}, "親テーブル A.db にありません"},
        {"C.DB", Op::Insert, 0, {n(4), n(1), Value{}}, nullptr},  // a blank foreign key needs no parent
        {"C.DB", Op::Insert, 0, {n(5), n(2), n(6)}, nullptr},
        {"C.DB", Op::Update, 0, {n(1), n(7), n(4)}, "参照整合性「Reference A」"},
        {"C.DB", Op::Update, 0, {n(1), n(3), n(4)}, nullptr},
        {"C.DB", Op::Update, 0, {n(1), n(3), n(8)}, "親テーブル B.db"},
        {"A.db", Op::Delete, 1, {}, "子テーブル C.DB のレコードがキー A = 2 を使っているため、削除できません"},
        {"A.db", Op::Insert, 0, {n(10)}, nullptr},
        {"A.db", Op::Update, 3, {n(12)}, nullptr},  // a key no child holds may change
        {"A.db", Op::Update, 0, {n(11)}, "更新規則は「連鎖」"},
        {"A.db", Op::Delete, 3, {}, nullptr},
        {"B.db", Op::Delete, 0, {}, "子テーブル C.DB"},
        {"primary.db", Op::Insert, 0, {n(5), s("five")}, nullptr},
        {"fk2.db", Op::Insert, 0, {Value{}, n(6)}, "親テーブル primary.db"},
        {"fk2.db", Op::Insert, 0, {Value{}, n(5)}, nullptr},
        {"primary.db", Op::Update, 0, {n(6), s("five")}, "更新規則は「禁止」"},
        {"primary.db", Op::Update, 0, {n(5), s("renamed")}, nullptr},  // the key stays
        {"fk4.db", Op::Insert, 0, {n(3), n(1), s("c"), n(2)}, "親テーブル two.db"},
        {"two.db", Op::Insert, 0, {n(1), n(2), s("ab")}, nullptr},
        {"fk4.db", Op::Insert, 0, {n(3), n(1), s("c"), n(2)}, nullptr},
        {"fk4.db", Op::Insert, 0, {n(4), n(1), s("d"), Value{}}, "親テーブル two.db"},  // half blank still names one
        {"two.db", Op::Delete, 0, {}, "子テーブル fk4.DB"},
        {"fk4.db", Op::Delete, 2, {}, nullptr},
        {"two.db", Op::Delete, 0, {}, nullptr},
    };
    pdxtest::TempDir dir("ri");
    const auto folder = copyJoins(dir);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + " on " + st.table);
        const auto db = folder / st.table;
        const auto before = pdxtest::snapshotFolder(folder);
        try {
            pdx::TableWriter w(db);
            if (st.op == Op::Insert) w.insert(st.values);
            if (st.op == Op::Update) w.update(st.index, st.values);
            if (st.op == Op::Delete) w.remove(st.index);
            w.commit();
            EXPECT_EQ(st.refused, nullptr) << "went through";
        } catch (const pdx::ValidityError& e) {
            if (!st.refused) {
                ADD_FAILURE() << e.what();
            } else {
                EXPECT_NE(std::string(e.what()).find(st.refused), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(st.table), std::string::npos) << e.what();
            }
        }
        const auto changed = pdxtest::changedFiles(before, pdxtest::snapshotFolder(folder));
        if (st.refused) {
            EXPECT_EQ(changed, std::vector<std::string>{});
            continue;
        }
        for (const auto& name : changed) {
            EXPECT_EQ(std::filesystem::path(name).stem(), db.stem()) << name << " changed";
            EXPECT_FALSE(pdx::text::equalIgnoreCase(std::filesystem::path(name).extension().string(), ".val")) << name;
        }
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
        pdxtest::expectPxlibAgrees(db);
    }
    EXPECT_EQ(pdxtest::readRecords(folder / "C.DB").size(), 5u);
}

// A writer that was refused for want of a parent sees the parent once another writer adds it.
TEST(Referential, TheOtherTableIsReadAgainOnceItChanged) {
    pdxtest::TempDir dir("ri");
    const auto folder = copyJoins(dir);
    pdx::TableWriter child(folder / "C.DB");
    EXPECT_THROW(child.insert({n(4), n(10), n(4)}), pdx::ValidityError);
    {
        pdx::TableWriter parent(folder / "A.db");
        parent.insert({n(10)});
        parent.commit();
    }
    child.insert({n(4), n(10), n(4)});
    child.commit();
    {
        pdx::TableWriter parent(folder / "A.db");
        EXPECT_THROW(parent.remove(3), pdx::ValidityError);
    }
    EXPECT_EQ(pdxtest::checkProblems(folder / "C.DB"), std::vector<std::string>{});
}

// Two writers, each checked against the other table's last commit, commit one after the other:
// the second one's commit checks again, as it holds its table, and is refused with its files as
// they were. Either way round, no child is left without its parent.
TEST(Referential, ACommitChecksAgainstWhatTheOtherTableCommittedMeanwhile) {
    struct Case {
        const char* what;
        bool childFirst;  // the child's writer gathers its change first, the parent's commits first
        const char* refused;
    };
    for (const Case& c : std::vector<Case>{{"parent deleted meanwhile", true, "この変更の確定の前に削除されました"},
                                           {"child added meanwhile", false, "この変更の確定の前にキー A = 10"}}) {
        SCOPED_TRACE(c.what);
        pdxtest::TempDir dir("riconc");
        const auto folder = copyJoins(dir);
        {
            pdx::TableWriter parent(folder / "A.db");
            parent.insert({n(10)});
            parent.commit();
        }
        auto child = std::make_unique<pdx::TableWriter>(folder / "C.DB");
        auto parent = std::make_unique<pdx::TableWriter>(folder / "A.db");
        child->insert({n(4), n(10), n(4)});
        parent->remove(3);  // A = 10: no committed child holds it yet
        auto& first = c.childFirst ? parent : child;
        auto& second = c.childFirst ? child : parent;
        first->commit();
        const auto before = pdxtest::snapshotFolder(folder);
        try {
            second->commit();
            ADD_FAILURE() << "committed";
        } catch (const pdx::ValidityError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(folder)), std::vector<std::string>{});
        child.reset();
        parent.reset();
        for (const char* t : {"A.db", "C.DB"})
            EXPECT_EQ(pdxtest::checkProblems(folder / t), std::vector<std::string>{}) << t;
    }
}

// Rules that cannot be kept leave the table read-only, naming the rule and what is wrong.
TEST(Referential, RulesThatCannotBeKeptLeaveTheTableReadOnly) {
    struct Case {
        const char* what;
        const char* table;
        std::function<void(const std::filesystem::path&)> damage;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"parent missing", "C.DB", [](const auto& f) { std::filesystem::remove(f / "A.db"); },
         "参照整合性「Reference A」: 親テーブル A.db がフォルダにありません"},
        {"child missing", "A.db", [](const auto& f) { std::filesystem::remove(f / "C.DB"); },
         "参照整合性「Reference A」: 子テーブル C.DB がフォルダにありません"},
        {"unknown update rule", "C.DB", [](const auto& f) { pdxtest::patchLe16(f / "C.VAL", 0x6F + 0x19A, 7); },
         "参照整合性「Reference A」の更新規則 7"},
        {"field out of range", "fk1.db", [](const auto& f) { pdxtest::patchLe16(f / "fk1.val", 0x37 + 0x1A0, 9); },
         "フィールド番号 9"},
        {"part past the field list", "A.db", [](const auto& f) { pdxtest::patchLe16(f / "A.VAL", 0xEF, 2); },
         "参照整合性の部分"},
        {"parent key of another type", "C.DB",
         [](const auto& f) {
             // B.db's key made a date, as wide as the long integer the rule's field is.
             pdxtest::patchBytes(f / "B.db", 0x78, std::string("\x02\x04", 2));
         },
         "B.db と合いません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pdxtest::TempDir dir("riro");
        const auto folder = copyJoins(dir);
        c.damage(folder);
        const auto db = folder / c.table;
        const auto before = pdxtest::snapshotFolder(folder);
        const std::string why = pdx::readOnlyReason(db, pdx::Table(db).header());
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
        EXPECT_THROW(pdx::TableWriter{db}, pdx::ReadOnlyError);
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(folder)), std::vector<std::string>{});
    }
}

// The tables a rule names are opened through the caller's context: a change left interrupted
// in one of them is rolled back and told to the caller, as every other read of it would be.
TEST(Referential, TheOtherTablesAreReadThroughTheCallersContext) {
    struct Heard : pdx::EngineContext {
        Heard() {
            recoveryNotice = [this](const std::string& m) { told.push_back(m); };
        }
        std::vector<std::string> told;
    };
    struct Case {
        const char* what;
        const char* interrupted;
        std::function<std::string(const std::filesystem::path& folder, const pdx::EngineContext&)> ask;
    };
    const std::vector<Case> cases = {
        {"rules of the child, its parent interrupted", "A.db",
         [](const auto& folder, const auto& context) {
             const auto db = folder / "C.DB";
             const pdx::TableHeader h = pdx::Table(db).header();
             return pdx::unenforceableIntegrity(pdx::readValidity(folder / "C.VAL", h).integrity, h, db, "C.VAL",
                                                context);
         }},
        {"rules of the child as the writer asks", "B.db",
         [](const auto& folder, const auto& context) {
             const auto db = folder / "C.DB";
             return pdx::readOnlyReason(db, pdx::Table(db).header(), context);
         }},
        {"membership, the table itself interrupted", "C.DB",
         [](const auto& folder, const auto& context) { return pdx::integrityMembership(folder / "C.DB", context); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pdxtest::TempDir dir("ricontext");
        const auto folder = copyJoins(dir);
        const auto db = folder / c.interrupted;
        auto record = pdx::Table(db).record(0);
        record[0] = Value(int64_t(9000));  // a key none has, the rest as the first record
        pdxtest::leaveInterruptedInsert(db, record);
        Heard heard;
        const std::string why = c.ask(folder, heard);
        ASSERT_EQ(heard.told.size(), 1u) << why;
        EXPECT_NE(heard.told[0].find(c.interrupted), std::string::npos) << heard.told[0];
        EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(db)));
    }
}

// Dropping a table of a rule, or changing its fields, would leave the other table's rule naming
// what is gone: refused on either side, with every file as it was.
TEST(Referential, TablesOfARuleAreNeitherDroppedNorAltered) {
    struct Case {
        const char* table;
        const char* named;
    };
    for (const Case& c : std::vector<Case>{{"A.db", "C.DB の親"}, {"C.DB", "A.db の子"}, {"fk4.db", "two.db の子"}}) {
        SCOPED_TRACE(c.table);
        pdxtest::TempDir dir("ridrop");
        const auto folder = copyJoins(dir);
        const auto db = folder / c.table;
        const auto before = pdxtest::snapshotFolder(folder);
        try {
            pdx::dropTable(db);
            ADD_FAILURE() << "dropped";
        } catch (const pdx::ReadOnlyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        auto fields = pdx::Table(db).schema().fields;
        fields.push_back(pdx::Field{"X", pdx::FieldType::Long, 4});
        EXPECT_THROW(pdx::alterTable(db, fields), pdx::ReadOnlyError);
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(folder)), std::vector<std::string>{});
    }
}

// pdx check holds the records to the rules from either side: A.db's record 3 made 4 (written
// past the engine) leaves C.DB's third record without its parent.
TEST(Referential, CheckFindsRecordsThatBreakARule) {
    pdxtest::TempDir dir("richeck");
    const auto folder = copyJoins(dir);
    pdxtest::patchBytes(folder / "A.db", 0x800 + 6 + 2 * 4 + 3, std::string("\x04", 1));
    struct Case {
        const char* table;
        const char* problem;
    };
    for (const Case& c : std::vector<Case>{
             {"C.DB", "参照整合性「Reference A」: レコード 3 の A = 3 が親テーブル A.db にありません"},
             {"A.db",
              "参照整合性「Reference A」: 子テーブル C.DB のレコードが使うキー A = 3 がこのテーブルにありません"},
         }) {
        SCOPED_TRACE(c.table);
        const auto problems = pdxtest::checkProblems(folder / c.table);
        ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
    EXPECT_EQ(pdxtest::checkProblems(folder / "B.db"), std::vector<std::string>{});
}

}  // namespace
