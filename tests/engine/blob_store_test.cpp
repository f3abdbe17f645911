// BlobStore writes .MB files that BlobFile (and so Paradox's layout) reads back, reuses freed
// space, and refuses damaged files and leaders instead of corrupting them further.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/blob_store.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

using pdx::BlobStore;
namespace mb = pdx::mb;

// Distinct bytes per value and position, so a value read from the wrong place shows.
std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    // With seed 1 the bytes start 7, 38, 69. Since i * 31 alone repeats after 256 bytes, i / 251
    // shifts the later ones: byte 256 is 8 where byte 0 is 7, so a value read one page off does
    // not match.
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
    return s;
}

// store() returns a Ref, while reading and release() take a leader as a record would hold it; this
// carries the four fields across.
pdx::BlobLeader leaderOf(const BlobStore::Ref& r) {
    pdx::BlobLeader l;
    l.offset = r.offset;
    l.index = r.index;
    l.length = r.length;
    l.modNumber = r.modNumber;
    return l;
}

// A blob file's bytes in memory that counts the reads made of it.
class CountingSource : public pdx::ByteSource {
public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    void read(uint64_t offset, size_t len, void* out) const override {
        ++reads;
        std::memcpy(out, bytes_.data() + offset, len);
    }
    std::string name() const override { return "T.MB"; }
    // Mutable because read() is const; a test sets it to 0 before the read it wants to count.
    mutable int reads = 0;

private:
    std::string bytes_;
};

class BlobStoreTest : public ::testing::Test {
protected:
    std::filesystem::path table() const { return dir / "T.DB"; }
    std::filesystem::path mbPath() const { return dir / "T.MB"; }

    // Runs `work` on a BlobStore inside one transaction and commits.
    template <typename Work>
    void withStore(Work work) {
        // The transaction is opened on the path of T.DB, but the file added to it is T.MB. If the
        // work throws, commit() is not reached.
        pdx::Transaction tx(table(), pdx::defaultContext());
        // Asked before addFile() gets the path, so it tells whether T.MB was there beforehand; the
        // first call in a test passes true, later ones false.
        bool fresh = !std::filesystem::exists(mbPath());
        int id = tx.addFile(mbPath(), fresh);
        BlobStore store(tx, id);
        work(store);
        tx.commit();
    }
    // One call is one transaction with a store of its own. A second call therefore has to find
    // free space and the counter from what the first one committed to the file.
    std::vector<BlobStore::Ref> storeAll(const std::vector<std::string>& values) {
        std::vector<BlobStore::Ref> refs;
        withStore([&](BlobStore& s) {
            for (const auto& v : values) refs.push_back(s.store(v));
        });
        return refs;
    }
    // Opens the file again for each value, so what is compared comes from the committed file and
    // not from anything a store still holds.
    std::string readBack(const BlobStore::Ref& r) const { return pdx::BlobFile(mbPath()).read(leaderOf(r), "f"); }
    uint8_t byteAt(uint64_t offset) const { return uint8_t(pdxtest::readFile(mbPath()).at(offset)); }
    uint64_t size() const { return std::filesystem::file_size(mbPath()); }

    pdxtest::TempDir dir{"blobstore"};
};

TEST_F(BlobStoreTest, ValuesOfEverySizeReadBackIdentical) {
    // 4087 and 4088 lie either side of a unit: with the 9 bytes of block header they make 4096 and
    // 4097 bytes, so one unit and two. 2048 and 2049 straddle the change from a shared block to a
    // block of its own.
    const std::vector<size_t> sizes = {1, 16, 17, 2048, 2049, 4087, 4088, 10000, 100000};
    std::vector<std::string> values;
    for (size_t i = 0; i < sizes.size(); ++i) values.push_back(pattern(sizes[i], int(i)));
    auto refs = storeAll(values);

    EXPECT_EQ(size() % mb::BlockUnit, 0u);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        // A value above the limit gets its own block and the special index; one at or below it
        // gets a slot number in a shared block.
        EXPECT_EQ(refs[i].index == mb::SingleIndex, sizes[i] > mb::SmallLimit);
        EXPECT_EQ(readBack(refs[i]), values[i]);
        if (sizes[i] > mb::SmallLimit) {
            // Bytes 1 and 2 of a block hold its length in units, low byte first. The formula
            // rounds up: 4087 gives 8191 / 4096 = 1, 4088 gives 8192 / 4096 = 2.
            uint32_t units = byteAt(refs[i].offset + 1) | (byteAt(refs[i].offset + 2) << 8);
            EXPECT_EQ(units, (sizes[i] + 9 + 4095) / 4096);
        }
    }
}

TEST_F(BlobStoreTest, EachStoreTakesTheNextModificationNumber) {
    auto first = storeAll({"a", pattern(3000, 1)});
    auto second = storeAll({"b"});
    // The first value in a new file gets 2. The second transaction goes on with 4, which shows
    // that the counter is taken from the file and does not start again with a new store.
    EXPECT_EQ(first[0].modNumber, 2);
    EXPECT_EQ(first[1].modNumber, 3);
    EXPECT_EQ(second[0].modNumber, 4);
    // The header block keeps the number last given out, here after three stores.
    EXPECT_EQ(byteAt(3), 4);
    // The slot entry and the single block carry the same number as the leader.
    EXPECT_EQ(byteAt(second[0].offset + mb::SlotTableOffset + mb::SlotSize * second[0].index + 2), 4);
    EXPECT_EQ(byteAt(first[1].offset + 7), 3);
}

TEST_F(BlobStoreTest, NewFileIsTheHeaderBlockOfAnEmptyRealOne) {
    // Storing nothing still creates the file, because opening a store on a fresh one and
    // committing writes the header block.
    storeAll({});
    const std::string ours = pdxtest::readFile(mbPath());
    const std::string real = pdxtest::readFile(pdxtest::samplePath("celebithil_Rparadox/inst/extdata/empty.mb"));
    // Must stop the test on a difference: std::mismatch below is given no end for the second
    // string and would run past it if it were shorter.
    ASSERT_EQ(ours.size(), real.size());
    EXPECT_TRUE(ours == real) << "first differing byte at "
                              << std::mismatch(ours.begin(), ours.end(), real.begin()).first - ours.begin();
}

TEST_F(BlobStoreTest, ReleasedSpaceIsReusedWithoutGrowing) {
    const std::vector<std::string> values = {pattern(100, 1), pattern(2000, 2), pattern(5000, 3), pattern(40000, 4)};
    auto refs = storeAll(values);
    const uint64_t grown = size();
    // Releasing and storing again happen in separate transactions, so the space has to be found as
    // free in the file. The large values need 2 and 10 units, the small ones share a block.
    withStore([&](BlobStore& s) {
        for (const auto& r : refs) s.release(leaderOf(r));
    });
    auto again = storeAll(values);
    EXPECT_EQ(size(), grown);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(readBack(again[i]), values[i]);
}

TEST_F(BlobStoreTest, AGapBetweenSlotsIsFilledAndNeighboursStayIntact) {
    // Freeing the middle value leaves a gap with live data on both sides. The block stays
    // sub-allocated because two of its slots are still in use.
    auto refs = storeAll({pattern(300, 1), pattern(300, 2), pattern(300, 3)});
    withStore([&](BlobStore& s) { s.release(leaderOf(refs[1])); });
    auto filler = storeAll({pattern(290, 4)});
    EXPECT_EQ(filler[0].offset, refs[0].offset);
    EXPECT_EQ(byteAt(filler[0].offset + mb::SlotTableOffset + mb::SlotSize * filler[0].index),
              byteAt(refs[1].offset + mb::SlotTableOffset + mb::SlotSize * refs[1].index))
        << "the value should take the freed chunks";
    EXPECT_EQ(readBack(refs[0]), pattern(300, 1));
    EXPECT_EQ(readBack(refs[2]), pattern(300, 3));
    EXPECT_EQ(readBack(filler[0]), pattern(290, 4));
}

TEST_F(BlobStoreTest, SixtyFiveSmallValuesSpillIntoASecondBlock) {
    std::vector<std::string> values;
    for (int i = 0; i < 65; ++i) values.push_back(pattern(20, i));
    auto refs = storeAll(values);
    // Slots are handed out from the top: the first value gets 63 and the 64th gets 0. The data is
    // only 64 x 20 = 1280 bytes, well below the 3760 a block can hold, so it is the slots that run
    // out.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(refs[size_t(i)].offset, refs[0].offset);
        EXPECT_EQ(refs[size_t(i)].index, 63 - i);
    }
    EXPECT_NE(refs[64].offset, refs[0].offset);
    // The overflow goes to another shared block; a small value does not get a block of its own
    // because the first one is full.
    EXPECT_EQ(byteAt(refs[64].offset), mb::SubBlock);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(readBack(refs[i]), values[i]);
}

TEST_F(BlobStoreTest, ValuesThatFillTheDataAreaSpillToo) {
    // 2 x 2048 bytes do not fit the 3760 bytes after the slot table.
    auto refs = storeAll({pattern(2048, 1), pattern(2048, 2)});
    // Here the space runs out and not the slots: the first value takes one of 64, but leaves only
    // 1712 bytes.
    EXPECT_NE(refs[0].offset, refs[1].offset);
    EXPECT_EQ(readBack(refs[1]), pattern(2048, 2));
}

TEST_F(BlobStoreTest, AnEmptiedSubBlockBecomesFreeAndServesALargeValue) {
    auto small = storeAll({"hello, world and more than a leader"});
    withStore([&](BlobStore& s) { s.release(leaderOf(small[0])); });
    // Releasing the last value in a shared block must change the type of the block itself, or it
    // could not be given to a large value.
    EXPECT_EQ(byteAt(small[0].offset), mb::FreeBlock);
    // 3000 bytes and the 9 of header fit one unit, so the freed block is just large enough and the
    // file remains header plus one block.
    auto large = storeAll({pattern(3000, 9)});
    EXPECT_EQ(large[0].offset, small[0].offset);
    EXPECT_EQ(size(), 2u * mb::BlockUnit);
}

TEST_F(BlobStoreTest, ALargerFreeRunIsSplit) {
    auto big = storeAll({pattern(20000, 1), pattern(3000, 2)});  // 5 units, then 1
    withStore([&](BlobStore& s) { s.release(leaderOf(big[0])); });
    auto parts = storeAll({pattern(5000, 3), pattern(9000, 4)});  // 2 + 3 units
    EXPECT_EQ(parts[0].offset, big[0].offset);
    // The first value takes two of the five units. What remains must be written as a valid free
    // block of three, which the second value then fills exactly.
    EXPECT_EQ(parts[1].offset, big[0].offset + 2 * mb::BlockUnit);
    // One header unit, the five that were freed and used again, and the one of the value that was
    // never released.
    EXPECT_EQ(size(), 7u * mb::BlockUnit);
    EXPECT_EQ(readBack(big[1]), pattern(3000, 2));
    EXPECT_EQ(readBack(parts[1]), pattern(9000, 4));
}

TEST_F(BlobStoreTest, StoresIntoARealFileKeepItsValues) {
    const auto sample = pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.MB");
    std::filesystem::copy_file(sample, mbPath());
    auto refs = storeAll({pattern(50, 1), pattern(6000, 2)});
    pdx::BlobFile before(sample), after(mbPath());
    // Everything the sample held is still there byte for byte, except the header's counter.
    std::string old = pdxtest::readFile(sample), now = pdxtest::readFile(mbPath());
    // Starts after the header block, whose counter changes. Only the block of the small value is
    // left out, so the 6000-byte value must have gone past the old end: written into a block the
    // sample already had, it would show up here as a difference.
    for (uint64_t off = mb::BlockUnit; off < old.size(); off += mb::BlockUnit) {
        if (off == refs[0].offset) continue;  // its slot table gained an entry
        EXPECT_EQ(now.substr(off, mb::BlockUnit), old.substr(off, mb::BlockUnit)) << "block at " << off;
    }
    EXPECT_EQ(readBack(refs[0]), pattern(50, 1));
    EXPECT_EQ(readBack(refs[1]), pattern(6000, 2));
}

TEST_F(BlobStoreTest, AValueIsReadInOneRead) {
    const std::vector<std::string> values = {pattern(20, 1), pattern(2048, 2), pattern(2049, 3), pattern(70000, 4)};
    auto refs = storeAll(values);
    CountingSource file(pdxtest::readFile(mbPath()));
    // The sizes cover both layouts. For a value in a slot as for one in its own block, whatever is
    // checked around the data has to come in the same read as the data.
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(values[i].size()));
        file.reads = 0;
        EXPECT_EQ(pdx::readBlobValue(file, leaderOf(refs[i]), "f"), values[i]);
        EXPECT_EQ(file.reads, 1);
    }
}

TEST_F(BlobStoreTest, StoringIntoABigFileDoesNotReadItAgainPerValue) {
    // Each value of 2000 bytes leaves its block too little room for another: 300 blocks that a
    // store looking from the start of the file would read again for every value.
    constexpr int kBlocks = 300, kValues = 200;
    std::vector<std::string> first;
    for (int i = 0; i < kBlocks; ++i) first.push_back(pattern(2000, i));
    storeAll(first);
    std::vector<BlobStore::Ref> refs;
    // Taken after the first 300 blocks are written, so the difference covers the second
    // transaction only, including the opening of its store.
    const uint64_t before = pdxtest::readCalls();
    withStore([&](BlobStore& s) {
        for (int i = 0; i < kValues; ++i) refs.push_back(s.store(pattern(2000, 1000 + i)));
    });
    const uint64_t calls = pdxtest::readCalls() - before;
    // Allows one read per existing block and two per value: 300 + 400 = 700. Going through the
    // blocks again for each value would take about 300 x 200 = 60,000.
    EXPECT_LT(calls, uint64_t(kBlocks + 2 * kValues)) << "read calls for " << kValues << " values";
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(readBack(refs[size_t(i)]), pattern(2000, 1000 + i));
}

// Values of every size stored and freed over many commits, checked against what should be
// there: each live value reads back whole, the file stays one a new store accepts, and freed
// space keeps being used.
TEST_F(BlobStoreTest, ManyCommitsOfStoresAndReleasesKeepEveryValue) {
    // A fixed seed makes the run repeatable: the standard defines the sequence of mt19937, so a
    // failing round fails again in the same way.
    std::mt19937 random(22);
    // The model the file is compared with: for each value not yet released, where it was stored
    // and what its bytes are.
    std::map<int, std::pair<BlobStore::Ref, std::string>> live;
    int next = 0;
    uint64_t largest = 0;
    for (int round = 0; round < 40; ++round) {
        withStore([&](BlobStore& s) {
            for (int op = 0; op < 60; ++op) {
                // About two operations in five release a value picked at random; with nothing live
                // the step is a store.
                if (!live.empty() && random() % 5 < 2) {
                    auto it = std::next(live.begin(), long(random() % live.size()));
                    // Released before the entry is erased, since the leader is built from it.
                    s.release(leaderOf(it->second.first));
                    live.erase(it);
                    continue;
                }
                const uint32_t kind = random() % 10;
                // Seven in ten values have 1 to 300 bytes, two in ten 1 to 2048, and one in ten
                // 2049 to 22,048, which needs a block of its own. Stores and releases thus mix
                // shared blocks and runs of many units.
                const size_t size = kind < 7   ? 1 + random() % 300
                                    : kind < 9 ? 1 + random() % 2048
                                               : 2049 + random() % 20000;
                std::string v = pattern(size, next);
                // The key is the same number that seeded the bytes, because the right side is
                // evaluated before next is raised.
                live[next++] = {s.store(v), v};
            }
        });
        // Checked after each commit, so a value overwritten by a later one is caught in the round
        // where it happened.
        for (const auto& [id, entry] : live) ASSERT_EQ(readBack(entry.first), entry.second) << "value " << id;
        if (round == 20) largest = size();
    }
    EXPECT_EQ(size() % mb::BlockUnit, 0u);
    // The number of live values hardly grows after the first rounds; neither may the file.
    EXPECT_LT(size(), largest * 2);
    // Opening a store checks the block structure of the file, as the damaged files below show;
    // nothing is stored or committed here.
    pdx::Transaction tx(table(), pdx::defaultContext());
    EXPECT_NO_THROW(BlobStore(tx, tx.addFile(mbPath())));
}

struct Damage {
    // Ends the sentence "accepted a file whose ...", so it has to be worded to fit.
    const char* what;
    uint64_t offset;
    // Written over the file at offset; when empty, nothing is patched and the case works through
    // truncateTo.
    std::string bytes;
    uint64_t truncateTo;  // 0: keep the size
};

class DamagedBlobFileTest : public BlobStoreTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedBlobFileTest, IsRefused) {
    storeAll({pattern(100, 1), pattern(5000, 2)});  // blocks at 4096 (sub) and 8192 (2 units)
    const Damage& d = GetParam();
    // The offsets in the cases rely on the layout made above: header, shared block, then two units
    // that end the file at 16,384.
    if (!d.bytes.empty()) pdxtest::patchBytes(mbPath(), d.offset, d.bytes);
    if (d.truncateTo) pdxtest::truncateFile(mbPath(), d.truncateTo);
    pdx::Transaction tx(table(), pdx::defaultContext());
    int id = tx.addFile(mbPath());
    try {
        // The constructor itself has to throw, before anything can be stored or released. The
        // message must name the file.
        BlobStore store(tx, id);
        FAIL() << "accepted a file whose " << d.what;
    } catch (const pdx::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(mbPath().string()), std::string::npos) << e.what();
    }
}

// The zero units need a string with an explicit length, since a plain literal would end at its
// first zero byte and patch nothing. Nine units from 8192 would reach 45,056, past the end at
// 16,384.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedBlobFileTest,
                         ::testing::Values(Damage{"size is not a multiple of 4096", 0, "", 3 * 4096 + 100},
                                           Damage{"block has 0 units", 8192 + 1, std::string("\0\0", 2), 0},
                                           Damage{"block has an unknown type", 8192, "\x07", 0},
                                           Damage{"block runs past the end", 8192 + 1, "\x09", 0},
                                           Damage{"sub-allocated block spans two units", 4096 + 1, "\x02", 0},
                                           Damage{"first block is not a header", 0, "\x03", 0}));

// Each case starts from a valid leader and spoils one field, so a refusal can be put down to that
// field.
struct BadLeader {
    const char* what;
    int value;            // which stored value to aim at: 0 small, 1 large
    int64_t offsetDelta;  // added to its offset
    int index;            // -1: keep
    int64_t lengthDelta;
};

class BadLeaderTest : public BlobStoreTest, public ::testing::WithParamInterface<BadLeader> {};

TEST_P(BadLeaderTest, IsNotReleased) {
    auto refs = storeAll({pattern(100, 1), pattern(5000, 2)});
    const BadLeader& b = GetParam();
    auto leader = leaderOf(refs[size_t(b.value)]);
    // Added in 64 bits with sign and narrowed afterwards, so that a delta may be negative, as in
    // the last case.
    leader.offset = uint32_t(int64_t(leader.offset) + b.offsetDelta);
    if (b.index >= 0) leader.index = uint8_t(b.index);
    leader.length = uint32_t(int64_t(leader.length) + b.lengthDelta);
    const std::string before = pdxtest::readFile(mbPath());
    pdx::Transaction tx(table(), pdx::defaultContext());
    BlobStore store(tx, tx.addFile(mbPath()));
    EXPECT_THROW(store.release(leader), pdx::FormatError) << b.what;
    // Committed on purpose after the refusal: the file must still be the same byte for byte, so
    // release() may not have changed anything before it threw.
    tx.commit();
    EXPECT_EQ(pdxtest::readFile(mbPath()), before) << b.what;
}

// The offset inside a block is 8192 + 4096 = 12,288: aligned, but the second unit of the large
// value and no start of a block. Index 64 is one past the last slot, and slot 10 is free because
// the one small value sits in slot 63.
INSTANTIATE_TEST_SUITE_P(Cases, BadLeaderTest,
                         ::testing::Values(BadLeader{"slot not in use", 0, 0, 10, 0},
                                           BadLeader{"offset inside a block", 1, 4096, -1, 0},
                                           BadLeader{"offset not 4 KiB aligned", 0, 16, -1, 0},
                                           BadLeader{"offset past the end", 1, 1 << 20, -1, 0},
                                           BadLeader{"slot index on a single block", 1, 0, 63, 0},
                                           BadLeader{"single index on a sub block", 0, 0, 0xFF, 0},
                                           BadLeader{"index out of range", 0, 0, 64, 0},
                                           BadLeader{"length differs from the slot", 0, 0, -1, 1},
                                           BadLeader{"length differs from the block", 1, 0, -1, -1}));

TEST_F(BlobStoreTest, ReleasingTheSameSlotTwiceIsRefused) {
    // The second value keeps the block shared after the first is released. Alone, the first would
    // leave a free block, and the refusal would no longer be about the slot.
    auto refs = storeAll({pattern(100, 1), pattern(200, 2)});
    withStore([&](BlobStore& s) { s.release(leaderOf(refs[0])); });
    pdx::Transaction tx(table(), pdx::defaultContext());
    BlobStore store(tx, tx.addFile(mbPath()));
    EXPECT_THROW(store.release(leaderOf(refs[0])), pdx::FormatError);
}

}  // namespace
