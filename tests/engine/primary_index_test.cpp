// Finding records through the .PX: key bounds from the root down agree with the records, take a
// handful of reads where the chain would take one per block, survive changes that split and
// merge blocks (checked by pxlib and `pdx check`), and fall back to the chain, saying so once,
// when the index is missing or does not agree with the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdx::FieldType;
using pdx::Value;
using pdxtest::TempDir;

constexpr int kKeyWidth = 120;

using pdxtest::bytesRead;
using pdxtest::readCalls;

std::string keyText(int n) {
    char s[16];
    std::snprintf(s, sizeof s, "k%05d", n);
    return s;
}
std::string padded(const std::string& text) {
    std::string k = text;
    k.resize(kKeyWidth, '\0');
    return k;
}

// The records' key bytes in table order and the bound the search must give for `key`.
int64_t expectedBound(const std::vector<std::string>& keys, std::string_view key, bool orEqual) {
    for (size_t i = 0; i < keys.size(); ++i) {
        int c = std::string_view(keys[i]).substr(0, key.size()).compare(key);
        if (orEqual ? c >= 0 : c > 0) return int64_t(i);
    }
    return int64_t(keys.size());
}

std::vector<std::string> keysOf(const std::filesystem::path& db) {
    std::vector<std::string> keys;
    pdx::Table t(db);
    int width = 0;
    for (int i = 0; i < t.schema().keyFieldCount; ++i) width += t.schema().fields[size_t(i)].width();
    for (int64_t i = 0; i < t.recordCount(); ++i) keys.push_back(std::string(t.rawRecord(i).substr(0, size_t(width))));
    return keys;
}

// A context that keeps every message of the index notice, by the table it names.
struct NoticeLog : pdx::EngineContext {
    NoticeLog() {
        indexNotice = [this](const std::string& m) { messages.push_back(m); };
    }
    size_t about(const std::filesystem::path& db) const {
        return size_t(std::count_if(messages.begin(), messages.end(),
                                    [&](const std::string& m) { return m.find(db.string()) != std::string::npos; }));
    }
    std::vector<std::string> messages;
};

// Keyed tables (K Alpha 120 key, N Long) in 1 KiB blocks: 8 records a block and 8 entries an
// index block, so 400 records take 50 data blocks and a .PX of two levels (as deep as pxlib
// follows), 600 records three levels. Keys are even.
void writeIndexedTable(const std::filesystem::path& db, int records) {
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    pdx::createTable(db, {{"K", FieldType::Alpha, kKeyWidth}, {"N", FieldType::Long, 0}}, o);
    pdx::TableWriter w(db);
    for (int i = 0; i < records; ++i) w.insert({keyText(2 * i), int64_t(i)});
    w.commit();
}

class IndexedTable : public ::testing::Test {
protected:
    static constexpr int kRecords = 400;
    void SetUp() override { writeIndexedTable(db(), kRecords); }
    std::filesystem::path db() const { return dir / "IDX.DB"; }
    std::filesystem::path px() const { return dir / "IDX.PX"; }

    // Bounds of keys at, between, before and after the records, and of key prefixes.
    std::vector<std::pair<std::string, bool>> probes(const std::vector<std::string>& keys) const {
        std::vector<std::pair<std::string, bool>> p;
        for (size_t i = 0; i < keys.size(); i += 7) {
            p.push_back({keys[i], true});
            p.push_back({keys[i], false});
        }
        for (int n : {-1, 1, 13, 333, 2 * kRecords - 1, 2 * kRecords + 1, 99999})
            p.push_back({padded(keyText(n)), true});
        p.push_back({padded(""), true});
        p.push_back({std::string(kKeyWidth, '\xff'), false});
        for (const char* prefix : {"k", "k003", "k0040", "k01", "k9"}) {
            p.push_back({prefix, true});
            p.push_back({prefix, false});
        }
        return p;
    }
    void expectBoundsAgree(const std::string& where) { expectBoundsAgree(where, db()); }
    void expectBoundsAgree(const std::string& where, const std::filesystem::path& db) {
        SCOPED_TRACE(where);
        const auto keys = keysOf(db);
        pdx::Table t(db, notices);
        for (const auto& [key, orEqual] : probes(keys))
            ASSERT_EQ(t.keyBound(key, orEqual), expectedBound(keys, key, orEqual))
                << "key \"" << key.c_str() << "\"" << (orEqual ? " or equal" : " above");
    }
    static int levels(const std::filesystem::path& px) { return pdx::readTableHeader(pdx::File(px)).indexLevels; }

    TempDir dir{"pxidx"};
    NoticeLog notices;  // the context the bounds are looked up through
};

TEST_F(IndexedTable, KeyBoundsFromTheIndexAgreeWithTheRecords) {
    const auto deeper = dir / "DEEP.DB";
    writeIndexedTable(deeper, 600);
    ASSERT_EQ(levels(px()), 2);
    ASSERT_EQ(levels(dir / "DEEP.PX"), 3);
    expectBoundsAgree("two levels");
    expectBoundsAgree("three levels", deeper);
    EXPECT_TRUE(notices.messages.empty()) << notices.messages.front();
}

TEST_F(IndexedTable, ALookupReadsOneBlockPerLevelNotTheChain) {
    pdx::Table t(db());
    ASSERT_EQ(t.header().fileBlocks, 50);
    const uint64_t before = pdxtest::readCalls();
    const int64_t at = t.keyBound(padded(keyText(2 * 317)), true);
    const uint64_t used = pdxtest::readCalls() - before;
    EXPECT_EQ(at, 317);
    EXPECT_LE(used, 10u) << "a lookup that walks the chain reads at least one block header per block (50)";
    // The records after it come along the chain from the block found (in one scope, which
    // looks at the header once).
    pdx::Table::ReadScope scope(t);
    for (int64_t i = at; i < at + 20; ++i) EXPECT_EQ(t.record(i)[1], Value{int64_t(i)});
    EXPECT_LE(pdxtest::readCalls() - before, used + 6);
}

// A one-record change, made by a writer of its own as one statement makes it, reads the .PX
// from the root down to its data block: on 500 data blocks (three levels, 72 index blocks) it
// reads little more than on 5 (one level), where reading every level-1 entry would read all 63.
TEST(OneRecordChange, ReadsTheIndexPathNotEveryEntry) {
    TempDir dir("onerow");
    const auto small = dir / "SMALL.DB", big = dir / "BIG.DB";
    writeIndexedTable(small, 40);
    writeIndexedTable(big, 4000);
    ASSERT_EQ(pdx::readTableHeader(pdx::File(dir / "BIG.PX")).indexLevels, 3);
    struct Case {
        const char* name;
        std::function<void(pdx::TableWriter&, int records)> change;
    };
    const Case cases[] = {
        {"update", [](pdx::TableWriter& w, int n) { w.update(n / 2 + 3, {keyText(n + 6), int64_t(-1)}); }},
        {"insert", [](pdx::TableWriter& w, int n) { w.insert({keyText(2 * n + 1), int64_t(0)}); }},
        {"delete", [](pdx::TableWriter& w, int n) { w.remove(n / 2 + 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cost = [&](const std::filesystem::path& db, int records) {
            const uint64_t before = bytesRead();
            pdx::TableWriter w(db);
            c.change(w, records);
            w.commit();
            return bytesRead() - before;
        };
        const uint64_t few = cost(small, 40), many = cost(big, 4000);
        EXPECT_LE(many, few + 6 * 1024) << "5 blocks: " << few << " bytes read, 500 blocks: " << many;
    }
    // pxlib follows two levels only.
    pdxtest::expectPxlibAgrees(small);
    for (const auto& db : {small, big}) {
        auto problems = pdxtest::checkProblems(db);
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

// A count in the .PX holds at most 32,767 records. Level-1 blocks that list more records than
// that would leave the counts above them unable to place a record, and every change would
// have to read each level-1 entry: the index is written with fewer entries in such blocks, and
// a block that grows past it splits.
uint64_t entryAt(const std::filesystem::path& px, int block, int slot);

TEST(OneRecordChange, CountsAboveLevelOneStayExact) {
    TempDir dir("onerow");
    const auto db = dir / "NARROW.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 2;  // 170 records a data block, 204 entries an index block: 34,680 records
    pdx::createTable(db, {{"K", FieldType::Long, 0}, {"N", FieldType::Number, 0}}, o);
    auto rootAddsUp = [&](const std::string& when) {
        SCOPED_TRACE(when);
        pdx::Table t(db);
        pdx::IndexReader px(dir / "NARROW.PX", t.header());
        ASSERT_EQ(px.levels(), 2);
        uint64_t sum = 0;
        for (const auto& e : px.block(px.root(), px.levels()).entries) sum += e.records;
        EXPECT_EQ(sum, t.recordCount());
        pdxtest::expectPxlibAgrees(db);
        auto problems = pdxtest::checkProblems(db);
        EXPECT_TRUE(problems.empty()) << problems.front();
    };
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 36000; ++i) w.insert({int64_t(2 * i), double(i % 1000)});
        w.commit();
    }
    rootAddsUp("written whole");
    // Records into the first level-1 block (192 full data blocks, 32,640 records), ten to a
    // statement, until it would list more than a count can say.
    constexpr int kInserts = 130;
    for (int i = 0; i < kInserts;) {
        pdx::TableWriter w(db);
        for (int j = 0; j < 10; ++j, ++i) w.insert({int64_t(2 * i + 1), 0.0});
        w.commit();
    }
    rootAddsUp("after the inserts");
    // As an index packed full leaves them: the root's counts at their limit. The next change
    // cannot place its record by them, reads every entry and writes the index anew.
    {
        pdx::Table t(db);
        pdx::IndexReader px(dir / "NARROW.PX", t.header());
        const size_t roots = px.block(px.root(), px.levels()).entries.size();
        for (size_t slot = 0; slot < roots; ++slot)
            pdxtest::patchBytes(dir / "NARROW.PX", entryAt(dir / "NARROW.PX", px.root(), int(slot)) + 4 + 2,
                                std::string{char(0xFF), char(0xFF)});
    }
    {
        pdx::TableWriter w(db);
        w.update(5, {int64_t(5), 1.5});
        w.commit();
    }
    rootAddsUp("after a change through counts at their limit");
    pdx::Table t(db);
    EXPECT_EQ(t.keyBound(std::string("\x80\x00\x03\x21", 4), true), 401 + kInserts);  // key 801
}

// A new record of an unkeyed table goes to its last block without a walk of the chain.
TEST(OneRecordChange, AnUnkeyedInsertReadsNoOtherBlock) {
    TempDir dir("onerow");
    const auto db = dir / "LOG.DB";
    pdx::CreateOptions o;
    o.blockSizeKiB = 1;
    pdx::createTable(db, {{"K", FieldType::Alpha, kKeyWidth}, {"N", FieldType::Long, 0}}, o);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 4000; ++i) w.insert({keyText(i), int64_t(i)});
        w.commit();
    }
    ASSERT_EQ(pdx::readTableHeader(pdx::File(db)).fileBlocks, 500);
    for (int i = 0; i < 9; ++i) {  // the ninth fills a block and takes a new one
        const uint64_t before = readCalls();
        pdx::TableWriter w(db);
        w.insert({keyText(9000 + i), int64_t(i)});
        w.commit();
        EXPECT_LE(readCalls() - before, 60u) << "a walk reads a header per block (500)";
    }
    pdx::Table t(db);
    ASSERT_EQ(t.recordCount(), 4009);
    EXPECT_EQ(t.record(4008)[1], Value{int64_t(8)});
    auto problems = pdxtest::checkProblems(db);
    EXPECT_TRUE(problems.empty()) << problems.front();
    pdxtest::expectPxlibAgrees(db);
}

// A header that names a free block as the last (as another program may leave it) does not make
// a new record go there: the chain is walked and the record goes to its real end.
TEST(OneRecordChange, AnUnkeyedInsertTrustsNoLastBlockThatIsFree) {
    TempDir dir("onerow");
    const auto db = dir / "LOG.DB";
    pdx::CreateOptions o;
    o.blockSizeKiB = 1;
    pdx::createTable(db, {{"K", FieldType::Alpha, kKeyWidth}, {"N", FieldType::Long, 0}}, o);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 24; ++i) w.insert({keyText(i), int64_t(i)});
        for (int i = 0; i < 8; ++i) w.remove(8);  // the middle block empties and is freed
        w.commit();
    }
    const auto h = pdx::readTableHeader(pdx::File(db));
    ASSERT_NE(h.firstFreeBlock, 0);
    pdxtest::patchBytes(db, pdx::hdr::LastBlock,
                        std::string{char(h.firstFreeBlock & 0xFF), char(h.firstFreeBlock >> 8)});
    // Its header as stale as it may be: a link back and a record.
    pdxtest::patchBytes(db, pdx::blockOffset(h, h.firstFreeBlock) + 2, std::string("\x01\x00\x00\x00", 4));
    {
        pdx::TableWriter w(db);
        w.insert({keyText(99), int64_t(99)});
        w.commit();
    }
    pdx::Table t(db);
    ASSERT_EQ(t.recordCount(), 17);
    EXPECT_EQ(t.record(16)[1], Value{int64_t(99)});
    EXPECT_EQ(t.record(15)[1], Value{int64_t(23)});
    auto problems = pdxtest::checkProblems(db);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Changes whose blocks stay as they were rewrite only the entries above the blocks they
// changed; splits and merges rewrite the index. Either way pxlib and `pdx check` accept it and
// the lookups agree with the records.
struct Change {
    const char* name;
    std::function<void(pdx::TableWriter&)> apply;
    int maxChangedIndexBlocks;  // -1: the index may be written anew
};

class IndexAfterChange : public IndexedTable, public ::testing::WithParamInterface<Change> {};

// Index blocks (past the header) whose bytes differ between two versions of the .PX, those it
// grew by counted; -1 when it shrank.
int changedBlocks(const std::string& before, const std::string& after, size_t headerSize, size_t blockSize) {
    if (before.size() > after.size()) return -1;
    int changed = 0;
    for (size_t at = headerSize; at < after.size(); at += blockSize)
        changed += at >= before.size() || before.compare(at, blockSize, after, at, blockSize) != 0;
    return changed;
}

TEST_P(IndexAfterChange, KeepsTheIndexRightForPxlibCheckAndLookups) {
    const std::string before = pdxtest::readFile(px());
    {
        pdx::TableWriter w(db());
        GetParam().apply(w);
        w.commit();
    }
    const std::string after = pdxtest::readFile(px());
    const auto h = pdx::readTableHeader(pdx::File(px()));
    if (GetParam().maxChangedIndexBlocks >= 0) {
        int changed = changedBlocks(before, after, h.headerSize, size_t(h.blockSize()));
        EXPECT_GE(changed, 0) << "the index shrank";
        EXPECT_LE(changed, GetParam().maxChangedIndexBlocks);
    }
    auto problems = pdxtest::checkProblems(db());
    EXPECT_TRUE(problems.empty()) << problems.front();
    pdxtest::expectPxlibAgrees(db());
    expectBoundsAgree(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IndexAfterChange,
    ::testing::Values(Change{"UpdateOfANonKeyField",
                             [](pdx::TableWriter& w) {
                                 w.update(300, {keyText(600), int64_t(-1)});
                             },
                             0},
                      // Record 8 opens the second block: its first key changes, and the entries above it.
                      Change{"DeleteOfTheFirstRecordOfABlock", [](pdx::TableWriter& w) { w.remove(8); }, 3},
                      Change{"DeleteOfTheLastRecordOfABlock", [](pdx::TableWriter& w) { w.remove(15); }, 3},
                      Change{"KeyChangeInsideItsBlock",
                             [](pdx::TableWriter& w) {
                                 w.update(17, {keyText(35), int64_t(17)});
                             },
                             3},
                      // The level-1 index block over it is full too: it splits, and the root
                      // takes an entry (written whole, the index would move every block after it).
                      Change{"InsertIntoAFullBlockSplitsIt",
                             [](pdx::TableWriter& w) {
                                 w.insert({keyText(101), int64_t(0)});
                             },
                             4},
                      Change{"DeletesThatEmptyABlockFreeIt",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 8; ++i) w.remove(40);
                             },
                             -1},
                      Change{"KeyChangesThatMoveRecordsAcrossTheTable",
                             [](pdx::TableWriter& w) {
                                 w.update(0, {keyText(1999), int64_t(0)});
                                 w.update(300, {keyText(1), int64_t(300)});
                             },
                             -1},
                      // Data blocks 8 and 9 (records 56..71) end the first level-1 index block and
                      // open the second: a split or a freed block there links to a block that the
                      // other index block lists.
                      Change{"InsertIntoTheLastBlockOfAnIndexBlockSplitsItAcrossTheEdge",
                             [](pdx::TableWriter& w) {
                                 w.insert({keyText(113), int64_t(0)});
                             },
                             -1},
                      Change{"DeletesThatFreeTheFirstBlockOfAnIndexBlock",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 8; ++i) w.remove(64);
                             },
                             -1},
                      Change{"DeletesThatFreeTheLastBlockOfAnIndexBlock",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 8; ++i) w.remove(56);
                             },
                             -1},
                      Change{"DeletesThatFreeTheLastBlockOfTheTable",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 8; ++i) w.remove(400 - 8);
                             },
                             -1},
                      Change{"InsertsAfterTheLastKeyAppendBlocks",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 20; ++i) w.insert({keyText(800 + i), int64_t(i)});
                             },
                             -1},
                      Change{"ChangesInTwoIndexBlocksOfOneStatement",
                             [](pdx::TableWriter& w) {
                                 w.insert({keyText(113), int64_t(0)});
                                 w.remove(300);
                                 w.update(5, {keyText(10), int64_t(-5)});
                             },
                             -1},
                      Change{"ManyInsertsAndDeletes",
                             [](pdx::TableWriter& w) {
                                 for (int i = 0; i < 8; ++i) w.insert({keyText(90 * i + 1), int64_t(i)});
                                 for (int i = 0; i < 60; ++i) w.remove(5 * i);
                             },
                             -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A .PX that does not agree with the table: lookups walk the chain and say so once.
struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path& px)> apply;
    // Whether the first change by record index is refused: the index may have numbered the
    // records otherwise than the chain (a missing index numbers nothing).
    bool refusedOnce;
};

class DamagedIndex : public IndexedTable, public ::testing::WithParamInterface<Damage> {};

// Offset of entry `slot` of index block `block`.
uint64_t entryAt(const std::filesystem::path& px, int block, int slot) {
    const auto h = pdx::readTableHeader(pdx::File(px));
    return h.headerSize + uint64_t(block - 1) * uint64_t(h.blockSize()) + 6 + uint64_t(slot) * h.recordSize;
}
// The records count of an entry is a flipped big-endian short after the key and block number.
void setEntryCount(const std::filesystem::path& px, int block, int slot, int count) {
    const uint16_t f = uint16_t(count ^ 0x8000);
    pdxtest::patchBytes(px, entryAt(px, block, slot) + kKeyWidth + 2, std::string{char(f >> 8), char(f & 0xFF)});
}
// The level-1 index block that lists data blocks 1 to 8 (the root is block 1, then level 2).
int firstLeafBlock(const std::filesystem::path& px) {
    const auto h = pdx::readTableHeader(pdx::File(px));
    return int(h.fileBlocks) - 6;  // seven level-1 blocks come last
}

TEST_P(DamagedIndex, LookupsWalkTheChainAndSaySoOnce) {
    GetParam().apply(px());
    expectBoundsAgree(GetParam().name);
    expectBoundsAgree(std::string(GetParam().name) + ", again");
    EXPECT_EQ(notices.about(db()), 1u);
}

TEST_P(DamagedIndex, AChangeByRecordIndexIsMadeOnlyWhenTheNumberingAgrees) {
    GetParam().apply(px());
    const auto records = pdxtest::readRecords(db());
    pdx::TableWriter w(db());
    if (GetParam().refusedOnce) {
        // The records may have been numbered through that index: nothing is changed but the
        // index, which is made again.
        EXPECT_THROW(w.update(20, {keyText(40), int64_t(-20)}), pdx::FormatError);
        EXPECT_EQ(pdxtest::readRecords(db()), records);
        auto problems = pdxtest::checkProblems(db());
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
    w.update(20, {keyText(40), int64_t(-20)});
    w.commit();
    auto expected = records;
    expected[20][1] = Value{int64_t(-20)};
    EXPECT_EQ(pdxtest::readRecords(db()), expected);
    auto problems = pdxtest::checkProblems(db());
    EXPECT_TRUE(problems.empty()) << problems.front();
    pdxtest::expectPxlibAgrees(db());
    expectBoundsAgree("after the change");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedIndex,
    ::testing::Values(Damage{"Missing", [](const auto& px) { std::filesystem::remove(px); }, false},
                      Damage{"CutAfterItsHeader",
                             [](const auto& px) {
                                 const auto h = pdx::readTableHeader(pdx::File(px));
                                 std::filesystem::resize_file(px, h.headerSize);
                             },
                             true},
                      Damage{"RootOutOfRange",
                             [](const auto& px) {
                                 pdxtest::patchBytes(px, pdx::hdr::IndexRoot, std::string{char(0x70), char(0x01)});
                             },
                             true},
                      // The counts above no longer add up to the records below.
                      Damage{"ACountThatDoesNotAddUp",
                             [](const auto& px) { setEntryCount(px, firstLeafBlock(px), 2, 5); }, true},
                      // Each count still adds up, but two blocks are said to hold one record more and
                      // one less than they do: only the blocks themselves tell.
                      Damage{"TwoCountsSwappedInOneIndexBlock",
                             [](const auto& px) {
                                 setEntryCount(px, firstLeafBlock(px), 1, 7);
                                 setEntryCount(px, firstLeafBlock(px), 2, 9);
                             },
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

// The samples with a .PX: key bounds through their index agree with their records.
TEST(SampleIndexes, KeyBoundsAgreeWithTheRecords) {
    int tried = 0;
    for (const auto& relative : pdxtest::allSampleTables()) {
        const auto db = pdxtest::samplePath(relative);
        if (!pdx::findCompanion(db, ".PX")) continue;
        std::vector<std::string> keys;
        try {
            pdx::Table t(db);
            if (!t.header().isKeyed() || t.header().encrypted || t.recordCount() == 0) continue;
            keys = keysOf(db);
        } catch (const pdx::Error&) {
            continue;  // damaged on purpose: other tests see to those
        }
        // Only where table order is byte order does a byte search apply (see the SQL key plan).
        if (!std::is_sorted(keys.begin(), keys.end())) continue;
        SCOPED_TRACE(relative);
        ++tried;
        pdx::Table t(db);
        for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 50) {
            for (bool orEqual : {true, false})
                ASSERT_EQ(t.keyBound(keys[i], orEqual), expectedBound(keys, keys[i], orEqual)) << "record " << i;
            ASSERT_EQ(t.keyBound(keys[i].substr(0, 1), true), expectedBound(keys, keys[i].substr(0, 1), true));
        }
    }
    EXPECT_GE(tried, 10);
}

}  // namespace
