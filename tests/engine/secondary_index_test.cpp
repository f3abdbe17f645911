// Secondary indexes of the real sample tables: the entries rebuilt from each table's records
// against the ones the original program wrote, bytes and order.
#include "engine/paradox/secondary_index.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/paradox/table.h"
#include "support/samples.h"

namespace {

struct SampleIndex {
    std::string table;  // relative path of the .DB
    std::string file;   // the .Xnn / .XGn
};

std::vector<SampleIndex> sampleIndexes() {
    std::vector<SampleIndex> found;
    for (const auto& rel : pdxtest::allSampleTables()) {
        auto path = pdxtest::samplePath(rel);
        pdx::Table table(path);
        for (const auto& idx : pdx::findSecondaryIndexes(path, table.header())) found.push_back({rel, idx.fileName()});
    }
    return found;
}

// Indexes that the original program's tables themselves leave behind their records, and why.
const std::map<std::string, std::string>& laggingIndexes() {
    static const std::map<std::string, std::string> lagging = {
        // Made before seven records were added and the records' blocks changed (its hints
        // point at blocks the records have left); a restructure renumbered its fields.
        {"events.xg0", "stale"},
        // A non-maintained index, brought up to date only when used: empty beside one record.
        {"case.x01", "non-maintained"},
    };
    return lagging;
}

class SampleSecondaryIndex : public testing::TestWithParam<SampleIndex> {};

TEST_P(SampleSecondaryIndex, RebuiltEntriesEqualTheStoredOnes) {
    const auto& p = GetParam();
    auto path = pdxtest::samplePath(p.table);
    pdx::Table table(path);
    pdx::SecondaryIndex idx;
    for (auto& i : pdx::findSecondaryIndexes(path, table.header()))
        if (i.fileName() == p.file) idx = i;
    ASSERT_FALSE(idx.indexPath.empty()) << "no .Y beside " << p.file;
    auto stored = pdx::readEntries(idx);
    if (idx.unkeyedTable) {
        // No sample of an unkeyed table has entries to compare: both are empty.
        EXPECT_TRUE(stored.empty());
        return;
    }
    auto rebuilt = pdx::buildEntries(table, idx);
    if (laggingIndexes().count(p.file)) {
        EXPECT_NE(rebuilt, stored) << p.file << " was expected to lag behind its table";
        return;
    }
    ASSERT_EQ(rebuilt.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(rebuilt[i], stored[i]) << p.file << " entry " << i;
    // And the stored order is the index's order, strictly.
    for (size_t i = 1; i < stored.size(); ++i)
        EXPECT_TRUE(pdx::entryBefore(idx, table.header(), stored[i - 1], stored[i])) << p.file << " entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleSecondaryIndex, testing::ValuesIn(sampleIndexes()),
                         [](const testing::TestParamInfo<SampleIndex>& info) {
                             return pdxtest::testNameOf(info.param.table + "_" + info.param.file);
                         });

TEST(SecondaryIndexSamples, EveryKindIsAmongThem) {
    std::map<pdx::FileType, int> kinds;
    int descending = 0, caseInsensitive = 0, composite = 0;
    for (const auto& s : sampleIndexes()) {
        auto path = pdxtest::samplePath(s.table);
        pdx::Table table(path);
        for (const auto& i : pdx::findSecondaryIndexes(path, table.header())) {
            if (i.fileName() != s.file) continue;
            ++kinds[i.header.fileType];
            for (bool d : i.descending) descending += d;
            caseInsensitive += i.caseInsensitive;
            composite += i.fields.size() > 1;
        }
    }
    EXPECT_GT(kinds[pdx::FileType::IncrementingEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::IncrementingCompositeEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::SecondaryEntries], 0);
    EXPECT_GT(kinds[pdx::FileType::CompositeEntries], 0);
    EXPECT_GT(descending, 0);
    EXPECT_GT(caseInsensitive, 0);
    EXPECT_GT(composite, 0);
}

}  // namespace
