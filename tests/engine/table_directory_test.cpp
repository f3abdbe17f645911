// The block directory is walked as records are asked for: what that may skip, and what it
// must still find.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using pdx::Field;
using pdx::FieldType;

// An unkeyed table of three full 1 KiB blocks (10 records of 100 bytes each) and a keyed one.
class TableDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        for (bool keyed : {false, true}) {
            pdx::CreateOptions o;
            o.blockSizeKiB = 1;
            o.keyFieldCount = keyed ? 1 : 0;
            auto db = path(keyed);
            pdx::createTable(db, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Alpha, 96}}, o);
            pdx::TableWriter w(db);
            for (int i = 0; i < 30; ++i) w.insert({int64_t(keyed ? 30 - i : i) * 10, std::string("row")});
            w.commit();
        }
    }
    std::filesystem::path path(bool keyed) const { return dir / (keyed ? "KEYED.DB" : "PLAIN.DB"); }
    uint64_t blockStart(uint16_t n) const {
        pdx::Table t(path(false));
        return pdx::blockOffset(t.header(), n);
    }
    pdxtest::TempDir dir{"dir"};
};

TEST_F(TableDirectory, FirstRecordsReadWithoutWalkingTheWholeChain) {
    pdx::Table whole(path(false));
    ASSERT_EQ(whole.blocks().size(), 3u);
    const uint16_t last = whole.blocks().back().number;
    // Damage the last block's links: only a reader that gets there notices.
    pdxtest::patchLe16(path(false), blockStart(last) + 2, 77);
    pdx::Table t(path(false));
    EXPECT_EQ(std::get<int64_t>(t.value(0, 0)), 0);
    EXPECT_EQ(std::get<int64_t>(t.value(15, 0)), 150);
    EXPECT_THROW(t.value(25, 0), pdx::FormatError);
}

TEST_F(TableDirectory, BlocksBeyondTheHeadersCountAreFoundAtTheLastRecord) {
    pdxtest::patchLe32(path(false), 0x06, 20);  // the third block's records are not counted
    pdx::Table t(path(false));
    EXPECT_EQ(std::get<int64_t>(t.value(0, 0)), 0);
    try {
        t.value(19, 0);
        FAIL() << "the last record read although more blocks follow";
    } catch (const pdx::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("PLAIN.DB"), std::string::npos) << e.what();
    }
}

TEST_F(TableDirectory, AShortChainIsFoundWhenItEnds) {
    // The last block holds 9 records of the 30 counted: the blocks could hold them all.
    const uint16_t last = pdx::Table(path(false)).blocks().back().number;
    pdxtest::patchLe16(path(false), blockStart(last) + 4, 8 * 100);
    pdx::Table t(path(false));
    EXPECT_THROW(t.blocks(), pdx::FormatError);
    // A count past what the three full blocks hold is refused as the table opens.
    pdxtest::patchLe16(path(false), blockStart(last) + 4, 9 * 100);
    pdxtest::patchLe32(path(false), 0x06, 31);
    EXPECT_THROW(pdx::Table{path(false)}, pdx::FormatError);
}

TEST_F(TableDirectory, KeyBoundsFindTheRecordsAroundAKey) {
    pdx::Table t(path(true));
    auto key = [](int32_t v) {
        uint32_t u = uint32_t(v) ^ 0x80000000u;
        return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    };
    struct Case {
        int32_t key;
        bool orEqual;
        int64_t index;
    } cases[] = {
        {10, true, 0},   {10, false, 1},  {5, true, 0},    {100, true, 9},   {100, false, 10},
        {105, true, 10}, {110, true, 10}, {300, true, 29}, {300, false, 30}, {999, true, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + (c.orEqual ? " >=" : " >"));
        EXPECT_EQ(t.keyBound(key(c.key), c.orEqual), c.index);
    }
}

// A scan copies runs of blocks that follow one another in the file; the records it gets must be
// those of the chain, in its order, whatever the file order of the blocks.
TEST_F(TableDirectory, ARunOfBlocksHoldsTheChainsRecordsInOrder) {
    const auto db = dir / "SPLIT.DB";
    pdx::CreateOptions o;
    o.blockSizeKiB = 1;
    o.keyFieldCount = 1;
    pdx::createTable(db, {{"Id", FieldType::Long, 0}, {"Text", FieldType::Alpha, 96}}, o);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 45; ++i) w.insert({int64_t(i) * 10, "r" + std::to_string(i)});
        w.commit();
    }
    {
        // Keys between those of the first blocks: they split, and the new blocks go to the end.
        pdx::TableWriter w(db);
        for (int i = 0; i < 12; ++i) w.insert({int64_t(i) * 10 + 5, "s" + std::to_string(i)});
        w.commit();
    }
    const pdx::Table t(db);
    const auto& blocks = t.blocks();  // walks the whole chain
    bool outOfFileOrder = false;
    for (size_t b = 1; b < blocks.size(); ++b) outOfFileOrder |= blocks[b].number != blocks[b - 1].number + 1;
    ASSERT_TRUE(outOfFileOrder) << "the inserts made no block outside the file order";
    const size_t size = t.header().recordSize;
    const int64_t count = t.recordCount();
    size_t longestRun = 0;
    for (int64_t until : {int64_t(1), count / 2, count}) {
        for (int64_t index = 0; index < count; ++index) {
            SCOPED_TRACE("record " + std::to_string(index) + ", until " + std::to_string(until));
            std::string out;
            const int64_t first = t.blockOf(index, out, until);
            ASSERT_LE(first, index);
            ASSERT_EQ(out.size() % size, 0u);
            const int64_t end = first + int64_t(out.size() / size);
            ASSERT_GT(end, index);
            ASSERT_LE(end, count);
            longestRun = std::max(longestRun, out.size() / size);
            for (int64_t r = first; r < end; ++r)
                ASSERT_EQ(out.substr(size_t(r - first) * size, size), std::string(t.rawRecord(r))) << "record " << r;
        }
    }
    EXPECT_GT(longestRun, size_t(t.header().recordsPerBlock())) << "no run of blocks was read";
}

uint64_t sumOfBytes(std::string_view s) {
    uint64_t h = s.size();
    for (unsigned char c : s) h = h * 131 + c;
    return h;
}

// The hashes of the blocks, read in long runs of the file, are those of blocks() and of each
// block's records read alone: for plain and protected tables, with blocks freed along the way.
TEST_F(TableDirectory, BlockHashesAreThoseOfEachBlockReadAlone) {
    {
        pdx::TableWriter w(path(true));
        for (int i = 0; i < 12; ++i) w.remove(5);  // empties a block, which goes back to the free list
        w.commit();
    }
    const std::string encrypted = "leonhad_paradoxdriver/src/test/resources/encrypt/";
    for (const auto& db : {path(false), path(true), pdxtest::samplePath(encrypted + "encryptedmemo.db")}) {
        pdx::Table t(db);
        auto hashes = t.blockHashes(sumOfBytes);
        const auto& blocks = t.blocks();
        ASSERT_EQ(blocks.size(), hashes.size()) << db;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].number, hashes[i].info.number) << db;
            EXPECT_EQ(blocks[i].records, hashes[i].info.records) << db;
            EXPECT_EQ(blocks[i].firstRecord, hashes[i].info.firstRecord) << db;
            std::string raw;
            t.blockOf(blocks[i].firstRecord, raw, blocks[i].firstRecord + blocks[i].records);  // this block alone
            if (blocks[i].records > 0) EXPECT_EQ(raw, t.blockRecords(blocks[i].number, blocks[i].records)) << db;
            EXPECT_EQ(sumOfBytes(t.blockRecords(blocks[i].number, blocks[i].records)), hashes[i].hash) << db;
        }
    }
}

// A chain that is not sound is named as blocks() names it, not hashed in part.
TEST_F(TableDirectory, BlockHashesOfABrokenChainSayWhatIsWrong) {
    const uint16_t last = pdx::Table(path(false)).blocks().back().number;
    pdxtest::patchLe16(path(false), blockStart(last) + 2, 77);
    pdx::Table t(path(false));
    try {
        t.blockHashes(sumOfBytes);
        FAIL() << "a broken chain was hashed";
    } catch (const pdx::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("の前のブロックが"), std::string::npos) << e.what();
    }
}

}  // namespace
