// Secondary indexes made by createSecondaryIndex, and kept through changes: after any run of
// inserts, updates and deletes each index holds the entries a fresh rebuild makes, in the same
// order, and its .Y leads to each of its blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/codepage.h"
#include "support/process.h"
#include "support/pxlib_reader.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/value_text.h"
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
// entry table's blocks in chain order, each with its count and first entry; pdx check finds no
// problem but those in `known`.
void expectIndexesInStep(const fs::path& db, const std::vector<std::string>& known = {}) {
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
    for (const auto& p : pdxtest::checkProblems(db))
        EXPECT_TRUE(std::find(known.begin(), known.end(), p) != known.end()) << p;
}

// pxlib reads each entry table as a table of its own: the same entries, in the same order, as
// the engine's fields decode them.
void expectPxlibReadsTheEntries(const fs::path& db) {
    pdx::Table table(db);
    const pdx::text::Codec codec(table.header().textCodePage());
    for (const auto& idx : pdx::findSecondaryIndexes(db, table.header())) {
        SCOPED_TRACE("pxlib reading " + idx.fileName());
        const pdx::TableHeader xh = pdx::readIndexFileHeader(pdx::File(idx.entriesPath));
        const auto entries = pdx::readEntries(idx);
        pdxtest::PxTable px;
        try {
            px = pdxtest::readWithPxlib(idx.entriesPath, table.header().textCodePage());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(px.records.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(entries[i].data());
            for (size_t f = 0; f < xh.schema.fields.size(); ++f) {
                const pdx::Field& field = xh.schema.fields[f];
                const pdxtest::PxCell& cell = px.records[i][f];
                if (cell.kind == pdxtest::PxCell::Kind::Value)
                    EXPECT_EQ(pdxtest::dumpText(pdx::decodeField(field, p, codec)).value_or("NULL"), cell.text)
                        << "entry " << i << " field " << f;
                p += field.width();
            }
        }
    }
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
    expectPxlibReadsTheEntries(db);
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

// A table of `records` records with three indexes: single-field, composite, and one on a Long.
fs::path makeIndexedTable(const fs::path& dir, int records) {
    const fs::path db = makeTable(dir, records);
    pdx::createSecondaryIndex(db, {"City"});
    pdx::createSecondaryIndex(db, {"City", "Amount"}, "by city");
    pdx::createSecondaryIndex(db, {"Amount"}, "amount");
    return db;
}

std::vector<Value> randomRow(std::mt19937& rng) {
    return {int64_t(rng() % 20000), "city " + std::to_string(rng() % 9), int64_t(rng() % 150), std::string("r")};
}

// One random change: an insert under a key no record has, an update of the indexed fields, of
// the key, or of a field no index holds, or a delete.
void randomChange(pdx::TableWriter& w, std::mt19937& rng) {
    const int64_t n = w.recordCount();
    const int kind = int(rng() % 5);
    if (kind == 0 || n < 5) {
        for (;;) {
            try {
                w.insert(randomRow(rng));
                return;
            } catch (const pdx::KeyViolation&) {}
        }
    }
    const int64_t at = int64_t(rng() % uint64_t(n));
    std::vector<Value> r = w.record(at);
    if (kind == 1) {
        r[1] = "city " + std::to_string(rng() % 9);
        r[2] = int64_t(rng() % 150);
    } else if (kind == 2) {
        r[0] = int64_t(20000 + rng() % 100000);
    } else if (kind == 3) {
        r[3] = std::string("changed");
    } else {
        w.remove(at);
        return;
    }
    try {
        w.update(at, r);
    } catch (const pdx::KeyViolation&) {}
}

struct Run {
    const char* what;
    int records;
    int commits;
    int changesPerCommit;
};

class RandomChanges : public testing::TestWithParam<Run> {};

TEST_P(RandomChanges, LeaveEveryIndexAsARebuildMakesIt) {
    TempDir dir("idx");
    const fs::path db = makeIndexedTable(dir.path(), GetParam().records);
    std::mt19937 rng(uint32_t(GetParam().records * 31 + GetParam().commits));
    for (int c = 0; c < GetParam().commits; ++c) {
        SCOPED_TRACE("commit " + std::to_string(c + 1));
        {
            pdx::TableWriter w(db);
            for (int i = 0; i < GetParam().changesPerCommit; ++i) randomChange(w, rng);
            w.commit();
        }
        expectIndexesInStep(db);
        if (HasFailure()) return;
    }
    expectPxlibReadsTheEntries(db);
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomChanges,
                         testing::Values(Run{"OneChangePerCommit", 300, 60, 1}, Run{"SeveralPerCommit", 300, 20, 12},
                                         Run{"GrowingFromFew", 3, 40, 4}, Run{"ManyInOneCommit", 400, 2, 400}),
                         [](const testing::TestParamInfo<Run>& info) { return std::string(info.param.what); });

// Bytes of `a` and `b` (files of blocks after a header) compared block by block: how many
// blocks differ, the header left out.
size_t blocksDiffering(const std::string& a, const std::string& b, size_t headerSize, size_t blockSize) {
    size_t n = 0;
    for (size_t off = headerSize; off < std::max(a.size(), b.size()); off += blockSize)
        if (off >= a.size() || off >= b.size() || a.compare(off, blockSize, b, off, blockSize) != 0) ++n;
    return n;
}

TEST(IndexMaintenance, AOneRecordChangeWritesOnlyTheBlocksItsEntriesFallIn) {
    TempDir dir("idx");
    const fs::path db = makeIndexedTable(dir.path(), 3000);
    pdx::Table before(db);
    const auto indexes = pdx::findSecondaryIndexes(db, before.header());
    std::vector<std::string> x, y;
    for (const auto& idx : indexes) {
        x.push_back(pdxtest::readFile(idx.entriesPath));
        y.push_back(pdxtest::readFile(idx.indexPath));
    }
    {
        pdx::TableWriter w(db);
        std::vector<Value> r = w.record(1500);
        r[1] = std::string("city 0");  // moves the entries to the front of City's indexes
        r[2] = int64_t(0);
        w.update(1500, r);
        w.commit();
    }
    expectIndexesInStep(db);
    for (size_t k = 0; k < indexes.size(); ++k) {
        SCOPED_TRACE(indexes[k].fileName());
        const auto& h = indexes[k].header;
        // The block the entry left, the one it joined split in two (it was full), and the link
        // of the block after those.
        EXPECT_LE(blocksDiffering(x[k], pdxtest::readFile(indexes[k].entriesPath), h.headerSize, h.blockSize()), 4u);
        EXPECT_GT(x[k].size() / h.blockSize(), 20u) << "the fixture's index is too small to tell";
    }
}

// A one-record change reads each index's .Y from the root down to the level-1 blocks its
// entries fall under, and the entry blocks those list: on a table of 14,000 records (two-level
// .Y files of up to 24 blocks, whose roots have room for a split below) it reads little more
// than on one of 60 (a .Y of one block each), where reading every level-1 entry would read
// each .Y whole.
TEST(IndexMaintenance, AOneRecordChangeReadsTheIndexPathsNotEveryEntry) {
    TempDir smallDir("idx"), bigDir("idx");
    const fs::path small = makeIndexedTable(smallDir.path(), 60), big = makeIndexedTable(bigDir.path(), 14000);
    {
        pdx::Table t(big);
        for (const auto& idx : pdx::findSecondaryIndexes(big, t.header()))
            if (idx.fileName() != "IDX.XG1")  // the Long entries fit in a few blocks
                ASSERT_GE(
                    pdx::IndexReader(idx.indexPath, pdx::readIndexFileHeader(pdx::File(idx.entriesPath))).levels(), 2)
                    << idx.fileName();
    }
    struct Case {
        const char* name;
        std::function<void(pdx::TableWriter&, int records)> change;
    };
    const Case cases[] = {
        {"update that moves the entries",
         [](pdx::TableWriter& w, int n) {
             std::vector<Value> r = w.record(n / 3);  // in "city 4" of the big table
             r[1] = std::string("city 0");
             r[2] = int64_t(3);
             w.update(n / 3, r);
         }},
        {"update of a field no index holds",
         [](pdx::TableWriter& w, int n) {
             std::vector<Value> r = w.record(n / 2);
             r[3] = std::string("other note");
             w.update(n / 2, r);
         }},
        {"insert",
         [](pdx::TableWriter& w, int n) {
             w.insert({int64_t(n * 10 + 5), "city 4", int64_t(50), std::string("i")});
         }},
        {"delete", [](pdx::TableWriter& w, int n) { w.remove(n / 2 + 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cost = [&](const fs::path& db, int records) {
            const uint64_t before = pdxtest::bytesRead();
            pdx::TableWriter w(db);
            c.change(w, records);
            w.commit();
            return pdxtest::bytesRead() - before;
        };
        const uint64_t few = cost(small, 60), many = cost(big, 14000);
        // Read whole, the three .Y files of the big table come to more than 100 KiB more.
        EXPECT_LE(many, few + 48 * 1024) << "60 records: " << few << " bytes read, 14,000: " << many;
    }
    for (const auto& db : {small, big}) {
        SCOPED_TRACE(db.string());
        expectIndexesInStep(db);
        expectPxlibReadsTheEntries(db);
    }
}

TEST(IndexMaintenance, AnIndexThatDisagreesWithItsTableIsMadeAnew) {
    TempDir dir("idx");
    const fs::path db = makeIndexedTable(dir.path(), 300);
    pdx::Table table(db);
    const auto idx = pdx::findSecondaryIndexes(db, table.header()).front();
    // The first entry's hint names a block its record is not in: that entry cannot be found
    // to be removed when the record changes.
    const uint64_t hint = idx.header.headerSize + 6 + idx.header.recordSize - 2;
    pdxtest::patchLe16(idx.entriesPath, hint, uint16_t(pdxtest::readLe16(idx.entriesPath, hint) ^ 0x0100));
    const std::string first = pdx::readEntries(idx).front();
    int64_t record = -1;
    for (int64_t i = 0; i < table.recordCount() && record < 0; ++i)
        if (pdx::secondaryEntry(idx, table.header(), table.offsets(), table.rawRecord(i), 0)
                .compare(0, 30, first, 0, 30) == 0)
            record = i;
    ASSERT_GE(record, 0);
    {
        pdx::TableWriter w(db);
        std::vector<Value> r = w.record(record);
        r[1] = std::string("city 5");
        w.update(record, r);
        w.commit();
    }
    expectIndexesInStep(db);
}

TEST(IndexMaintenance, ADamagedYIsFoundByCheckAndMadeAnewByRebuild) {
    TempDir dir("idx");
    const fs::path db = makeIndexedTable(dir.path(), 300);
    pdx::Table table(db);
    const auto idx = pdx::findSecondaryIndexes(db, table.header()).front();
    // The second level-1 entry's first key byte: it no longer names its block's first entry.
    const uint16_t headerSize = pdxtest::readLe16(idx.indexPath, 2);
    const uint64_t second = headerSize + 6 + pdxtest::readLe16(idx.indexPath, 0);
    pdxtest::patchBytes(idx.indexPath, second, "A");
    const auto problems = pdxtest::checkProblems(db);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(idx.indexPath.filename().string()), std::string::npos) << problems[0];
    {
        pdx::TableWriter w(db);  // as pdx rebuild does
        w.rebuildIndexes();
        w.commit();
    }
    expectIndexesInStep(db);
}

// The sample tables with secondary indexes.
std::vector<std::string> indexedSamples() {
    std::vector<std::string> found;
    for (const auto& rel : pdxtest::allSampleTables()) {
        const fs::path path = pdxtest::samplePath(rel);
        try {
            pdx::Table table(path);
            if (!pdx::findSecondaryIndexes(path, table.header()).empty()) found.push_back(rel);
        } catch (const pdx::Error&) {}
    }
    return found;
}

// Changes any table can take from its own records: a delete, putting a deleted record back,
// and a record taking another's fields but its key. A change a rule of the table refuses is
// passed over (the writer drops what was not committed with it).
void sampleChange(pdx::TableWriter& w, std::mt19937& rng, std::vector<std::vector<Value>>& removed) {
    const int64_t n = w.recordCount();
    const int kind = int(rng() % 3);
    try {
        if (kind == 0 && n > 1) {
            const int64_t at = int64_t(rng() % uint64_t(n));
            std::vector<Value> r = w.record(at);
            w.remove(at);
            removed.push_back(std::move(r));
        } else if (kind == 1 && !removed.empty()) {
            w.insert(removed.back());
            removed.pop_back();
        } else if (n > 1) {
            const int64_t at = int64_t(rng() % uint64_t(n)), from = int64_t(rng() % uint64_t(n));
            std::vector<Value> r = w.record(from), mine = w.record(at);
            for (int k = 0; k < w.schema().keyFieldCount; ++k) r[size_t(k)] = mine[size_t(k)];
            w.update(at, r);
        }
    } catch (const pdx::Error&) {
        removed.clear();
    }
}

class IndexedSample : public testing::TestWithParam<std::string> {};

TEST_P(IndexedSample, RandomChangesLeaveItsIndexesAsARebuildMakesThem) {
    TempDir dir("idx");
    const fs::path db = pdxtest::copyTable(pdxtest::samplePath(GetParam()), dir.path());
    // Without its validity checks, which may tie it to tables not copied.
    for (const auto& p : fs::directory_iterator(dir.path()))
        if (p.path().extension() == ".VAL" || p.path().extension() == ".val") fs::remove(p.path());
    if (auto why = pdx::readOnlyReason(db, pdx::Table(db).header()); !why.empty()) GTEST_SKIP() << why;
    const auto known = pdxtest::checkProblems(db);
    std::mt19937 rng(7);
    std::vector<std::vector<Value>> removed;
    for (int c = 0; c < 12; ++c) {
        SCOPED_TRACE("commit " + std::to_string(c + 1));
        {
            pdx::TableWriter w(db);
            for (int i = 0; i < 1 + c % 4; ++i) sampleChange(w, rng, removed);
            w.commit();
        }
        expectIndexesInStep(db, known);
        if (HasFailure()) return;
    }
    expectPxlibReadsTheEntries(db);
}

INSTANTIATE_TEST_SUITE_P(Samples, IndexedSample, testing::ValuesIn(indexedSamples()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
