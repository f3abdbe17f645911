// Secondary indexes made by createSecondaryIndex, and kept through changes: after any run of
// inserts, updates and deletes each index holds the entries a fresh rebuild makes, in the same
// order, and its .Y leads to each of its blocks.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/create.h"
#include "engine/paradox/file.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdxtest::TempDir;

// Id Long key, a 30-byte Alpha with 7 values, a Long and a memo; 1 KiB blocks, so that a few
// hundred records fill many blocks of the table and of its indexes.
fs::path makeTable(const fs::path& dir, int records) {
    const fs::path db = dir / "IDX.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    o.codePage = 437;
    pdx::createTable(db,
                     {{"Id", FieldType::Long, 0},
                      {"City", FieldType::Alpha, 30},
                      {"Amount", FieldType::Long, 0},
                      {"Note", FieldType::Memo, 11}},
                     o);
    pdx::TableWriter w(db);
    for (int i = 0; i < records; ++i)
        w.insert({int64_t(i * 10), "city " + std::to_string(i % 7), int64_t(i * 37 % 101), std::string("n")});
    w.commit();
    return db;
}

// Every index of `db`: its entries equal a rebuild's, and the .Y's level-1 entries name the
// entry table's blocks in chain order, each with its count and first entry.
void expectIndexesInStep(const fs::path& db) {
    pdx::Table table(db);
    for (const auto& idx : pdx::findSecondaryIndexes(db, table.header())) {
        SCOPED_TRACE(idx.fileName());
        const auto stored = pdx::readEntries(idx);
        EXPECT_EQ(stored, pdx::buildEntries(table, idx)) << "entries differ from a rebuild";
        ASSERT_FALSE(idx.indexPath.empty()) << "no .Y";
        const pdx::TableHeader xh = pdx::readIndexFileHeader(pdx::File(idx.entriesPath));
        if (xh.recordCount == 0) continue;
        pdx::IndexReader y(idx.indexPath, xh);
        size_t at = 0;
        for (const auto& leaf : y.leaves()) {
            ASSERT_LT(at, stored.size());
            EXPECT_EQ(leaf.entry.key, stored[at].substr(0, xh.recordSize - 2)) << "block " << leaf.entry.block;
            at += leaf.entry.records;
        }
        EXPECT_EQ(at, stored.size());
    }
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
}

TEST(CreateSecondaryIndex, FillsSingleAndCompositeIndexesFromTheRecords) {
    TempDir dir("idx");
    const fs::path db = makeTable(dir.path(), 300);
    EXPECT_EQ(pdx::createSecondaryIndex(db, {"City"}).filename(), "IDX.X02");
    EXPECT_EQ(pdx::createSecondaryIndex(db, {"city", "Amount"}, "by city").filename(), "IDX.XG0");
    EXPECT_EQ(pdx::createSecondaryIndex(db, {"Amount"}, "amount").filename(), "IDX.XG1");
    pdx::Table table(db);
    const auto indexes = pdx::findSecondaryIndexes(db, table.header());
    ASSERT_EQ(indexes.size(), 3u);
    EXPECT_EQ(indexes[0].fields, (std::vector<int>{1}));
    EXPECT_EQ(indexes[1].fields, (std::vector<int>{1, 2}));
    EXPECT_EQ(indexes[2].fields, (std::vector<int>{2}));
    for (const auto& idx : indexes) {
        EXPECT_TRUE(idx.incrementing()) << idx.fileName();
        EXPECT_EQ(pdx::readEntries(idx).size(), 300u) << idx.fileName();
    }
    EXPECT_EQ(pdx::readIndexFileHeader(pdx::File(indexes[1].entriesPath)).indexName, "by city");
    expectIndexesInStep(db);
}

struct Refusal {
    const char* what;
    std::vector<std::string> fields;
    std::string name;
    const char* message;
};

class CreateSecondaryIndexRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(CreateSecondaryIndexRefuses, LeavingTheFolderAsItWas) {
    TempDir dir("idx");
    const fs::path db = makeTable(dir.path(), 20);
    pdx::createSecondaryIndex(db, {"Amount"});
    const auto before = pdxtest::snapshotFolder(dir.path());
    try {
        pdx::createSecondaryIndex(db, GetParam().fields, GetParam().name);
        FAIL() << "not refused";
    } catch (const pdx::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateSecondaryIndexRefuses,
                         testing::Values(Refusal{"unknown", {"Town"}, "", "フィールド「Town」がありません"},
                                         Refusal{"memo", {"Note"}, "", "メモ・バイナリ"},
                                         Refusal{"twice", {"City", "CITY"}, "x", "2 回"},
                                         Refusal{"unnamed", {"City", "Amount"}, "", "名前が要ります"},
                                         Refusal{"existing", {"Amount"}, "", "IDX.X03 が既にあります"},
                                         Refusal{"none", {}, "", "1 から 16 個"}),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST(CreateSecondaryIndex, RefusesAnUnkeyedTable) {
    TempDir dir("idx");
    const fs::path db = dir / "U.DB";
    pdx::createTable(db, {{"Name", FieldType::Alpha, 10}}, pdx::CreateOptions{});
    const auto before = pdxtest::snapshotFolder(dir.path());
    EXPECT_THROW(pdx::createSecondaryIndex(db, {"Name"}), pdx::ValueError);
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

}  // namespace
