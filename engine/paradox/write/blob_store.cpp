/*
 * Keeps memo and binary values in a file of blocks: small values share a block through its slot
 * table, larger ones get a block of their own. Opening walks the file once and builds maps of the
 * blocks, the free ones and those with room, which store and release then search and update along
 * with the file. File access goes through the transaction, so nothing is final before its commit.
 * A transaction's rollback does not touch these maps, so they no longer match the file after one.
 */
#include "engine/paradox/write/blob_store.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"

namespace pdx {
namespace {

// The data area of a sub-allocated block, in 16-byte chunks: after the slot table, up to the
// block's end. A slot's chunk offset is one byte, so 255 is the last chunk that can start data.
constexpr uint32_t kFirstDataChunk = 0x150 / mb::ChunkSize;
// With 4096-byte blocks this is 256, so the data chunks run from 21 to 255.
constexpr uint32_t kChunksPerBlock = mb::BlockUnit / mb::ChunkSize;

// Header block constants of a fresh .MB, as every unencrypted file we have seen holds them.
std::string newHeaderBlock() {
    // The rest of the block stays zero. The counter starts at 1, so the first value stored gets
    // number 2.
    std::string b(mb::BlockUnit, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[mb::block::Type] = mb::HeaderBlock;
    putLe16(p + mb::block::Units, 1);
    putLe16(p + mb::head::ModCounter, 1);
    const uint8_t constant[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
    std::copy(std::begin(constant), std::end(constant), p + mb::head::Constant);
    putLe16(p + mb::head::BaseSize, 0x1000);
    putLe16(p + mb::head::SubSize, 0x1000);
    p[mb::head::ChunkSize] = mb::ChunkSize;
    putLe16(p + mb::head::SlotCount, mb::SlotCount);
    putLe16(p + mb::head::SmallLimit, mb::SmallLimit);
    putLe16(p + mb::head::Constant29, 0x02A1);
    return b;
}

// A sub-allocated block's head and slot table: all that says where its values are.
constexpr uint32_t kSlotTableEnd = mb::SlotTableOffset + mb::SlotSize * mb::SlotCount;
using SlotTable = uint8_t[kSlotTableEnd];

struct Slot {
    uint8_t chunk = 0, chunks = 0, last = 0;
    uint16_t mod = 0;
    // A zeroed entry is a free one. The last chunk holds 1 to 16 bytes, so a zero or larger count
    // there also reads as unused.
    bool used() const { return chunk != 0 && chunks != 0 && last != 0 && last <= mb::ChunkSize; }
    // All chunks but the last are full: 3 chunks with 5 bytes in the last make 2 * 16 + 5 = 37.
    // Valid only for a used slot, since chunks - 1 would wrap at 0.
    uint32_t length() const { return (chunks - 1u) * mb::ChunkSize + last; }
};

// The index is not checked; callers keep it below SlotCount.
Slot slotAt(const SlotTable& table, uint32_t index) {
    const uint8_t* p = table + mb::SlotTableOffset + mb::SlotSize * index;
    return Slot{p[mb::slot::Chunk], p[mb::slot::Chunks], p[mb::slot::LastBytes], le16(p + mb::slot::ModNumber)};
}

// The runs of free chunks between the used slots, in block order: (first chunk, length).
struct Gaps {
    // n used slots leave at most n + 1 runs: one before each and one after the last.
    std::array<std::pair<uint32_t, uint32_t>, mb::SlotCount + 1> runs;
    size_t count = 0;
    auto begin() const { return runs.begin(); }
    auto end() const { return runs.begin() + std::ptrdiff_t(count); }
};

// Sorts the used slots by first chunk and walks them, with start as the first chunk not yet
// accounted for. Slots at 21 (3 chunks) and 30 (2 chunks) give the runs (24, 6) and (32, 224).
Gaps gaps(const SlotTable& table) {
    std::array<std::pair<uint32_t, uint32_t>, mb::SlotCount> used;
    size_t n = 0;
    for (uint32_t i = 0; i < mb::SlotCount; ++i) {
        Slot s = slotAt(table, i);
        if (s.used()) used[n++] = {s.chunk, s.chunk + s.chunks};
    }
    std::sort(used.begin(), used.begin() + std::ptrdiff_t(n));
    Gaps free;
    uint32_t start = kFirstDataChunk;
    for (size_t i = 0; i < n; ++i) {
        auto [from, to] = used[i];
        if (from > start) free.runs[free.count++] = {start, from - start};
        // max, not plain assignment: if a damaged table has one slot inside another, start must
        // not move back and report used chunks as free.
        start = std::max(start, to);
    }
    if (start < kChunksPerBlock) free.runs[free.count++] = {start, kChunksPerBlock - start};
    return free;
}

// First run of `need` free chunks, or 0 when none is long enough.
uint32_t findGap(const SlotTable& table, uint32_t need) {
    // First fit in block order. 0 can stand for none because a run cannot start before chunk 21.
    for (auto [start, length] : gaps(table))
        if (length >= need) return start;
    return 0;
}

// The highest free slot index (slots are handed out from the top), or -1.
int freeSlot(const SlotTable& table) {
    for (int i = int(mb::SlotCount) - 1; i >= 0; --i)
        if (!slotAt(table, uint32_t(i)).used()) return i;
    return -1;
}

// The most chunks one more value could take in the block: 0 when its slots are all used.
uint8_t roomIn(const SlotTable& table) {
    if (freeSlot(table) < 0) return 0;
    uint32_t longest = 0;
    for (auto [start, length] : gaps(table)) longest = std::max(longest, length);
    // Fits a byte: the longest possible run is 256 - 21 = 235 chunks.
    return uint8_t(longest);
}

}  // namespace

// An empty file is given its header block at once; any other is checked and mapped. The header
// itself is not entered in blocks_, so it can be neither handed out nor freed.
BlobStore::BlobStore(Transaction& tx, int file) : tx_(tx), file_(file) {
    if (tx_.size(file_) == 0)
        tx_.write(file_, 0, newHeaderBlock());
    else
        scan();
}

std::string BlobStore::name() const {
    return tx_.path(file_).string();
}

// Steps from block to block by the size each one states, reading just the head and slot table, and
// fills the three maps. One wrong size would throw off all the blocks after it, so each head is
// checked before the step.
void BlobStore::scan() {
    const uint64_t size = tx_.size(file_);
    if (size % mb::BlockUnit != 0)
        throw FormatError(name() + ": 値のファイルの大きさ " + std::to_string(size) + " が 4096 の倍数ではありません");
    if (tx_.read(file_, mb::block::Type, 1)[0] != char(mb::HeaderBlock))
        throw FormatError(name() +
                          ": メモ・バイナリの値のファイルではありません（最初のブロックがヘッダではありません）");
    for (uint64_t off = mb::BlockUnit; off < size;) {
        // Every block is at least one unit long, so its slot table's bytes are there to read.
        SlotTable head;
        tx_.read(file_, off, sizeof head, head);
        const uint8_t type = head[mb::block::Type];
        const uint16_t units = le16(head + mb::block::Units);
        const std::string where = name() + ": 位置 " + std::to_string(off) + " のブロック";
        if (type != mb::SingleBlock && type != mb::SubBlock && type != mb::FreeBlock)
            throw FormatError(where + "の種類 " + std::to_string(type) + " を知りません");
        if (units == 0) throw FormatError(where + "の大きさが 0 単位です");
        if (type == mb::SubBlock && units != 1)
            throw FormatError(where + "は小さな値のブロックなのに " + std::to_string(units) + " 単位あります");
        // Compared with what is left of the file, so the step below lands at most on its end.
        if (uint64_t{units} * mb::BlockUnit > size - off)
            throw FormatError(where + " (" + std::to_string(units) + " 単位) がファイルの終わりを越えています");
        if (off > UINT32_MAX) throw FormatError(where + "が値の位置で指せる 4 GiB を越えています");
        // Offsets rise along the walk, so the end of the map is the right hint.
        Block& b = blocks_.emplace_hint(blocks_.end(), uint32_t(off), Block{units, type, 0})->second;
        // Ordered by size, then offset, which lets allocate find the tightest fit with
        // lower_bound.
        if (type == mb::FreeBlock) free_.emplace(units, uint32_t(off));
        if (type == mb::SubBlock) setRoom(uint32_t(off), b, roomIn(head));
        off += uint64_t{units} * mb::BlockUnit;
    }
}

// The counter lives in the header block and is written through the transaction, so it is rolled
// back along with the values. After 65535 it goes on with 1.
uint16_t BlobStore::nextModNumber() {
    uint8_t b[2];
    tx_.read(file_, mb::head::ModCounter, 2, b);
    uint16_t n = uint16_t(le16(b) + 1);
    if (n == 0) n = 1;  // 0 would read as "never written"
    putLe16(b, n);
    tx_.write(file_, mb::head::ModCounter, b, 2);
    return n;
}

// The largest block its 16-bit unit count may state, less the header in front of the data.
uint64_t maxBlobBytes() {
    return uint64_t{mb::MaxUnits} * mb::BlockUnit - mb::SingleHeader;
}

// The returned Ref is what a record needs to find the value again: block offset, slot index,
// length and modification number.
BlobStore::Ref BlobStore::store(std::string_view data) {
    if (data.empty()) throw Error(name() + ": 空の値は値のファイルには置きません");
    return data.size() <= mb::SmallLimit ? storeSmall(data) : storeLarge(data);
}

BlobStore::Ref BlobStore::storeSmall(std::string_view data) {
    // Rounded up: 37 bytes take 3 chunks, 32 bytes take 2.
    const uint32_t chunks = uint32_t((data.size() + mb::ChunkSize - 1) / mb::ChunkSize);
    SlotTable table;
    uint32_t offset = 0, chunk = 0;
    int slot = -1;
    // The tightest block with room for the value, as the map knows them.
    if (auto it = roomy_.lower_bound({uint8_t(chunks), 0}); it != roomy_.end()) {
        // roomy_ is ordered by room, then offset, so this is the block with the least sufficient
        // room, and the first in the file among equals.
        offset = it->second;
        tx_.read(file_, offset, sizeof table, table);
        slot = freeSlot(table);
        chunk = findGap(table, chunks);
        // The map was built from an earlier read of this table. If the two disagree, writing could
        // overwrite another value, so it stops before anything is written.
        if (slot < 0 || chunk == 0)
            throw FormatError(name() + ": 位置 " + std::to_string(offset) + " のブロックの空きが読んだときと違います");
    } else {
        offset = allocate(1, mb::SubBlock);
        // A reused free block still holds its old bytes, which could pass for used slots. The
        // whole table is therefore written as zeros first.
        std::fill(std::begin(table), std::end(table), uint8_t{0});
        table[mb::block::Type] = mb::SubBlock;
        table[mb::block::Units] = 1;
        tx_.write(file_, offset, table, sizeof table);
        slot = int(mb::SlotCount) - 1;
        chunk = kFirstDataChunk;
    }
    const uint16_t mod = nextModNumber();
    // Chunk numbers count from the start of the block, not from the data area, so no further
    // offset is added.
    tx_.write(file_, offset + chunk * mb::ChunkSize, data.data(), data.size());
    uint8_t* entry = table + mb::SlotTableOffset + mb::SlotSize * uint32_t(slot);
    entry[mb::slot::Chunk] = uint8_t(chunk);
    entry[mb::slot::Chunks] = uint8_t(chunks);
    // Between 1 and 16: 37 bytes in 3 chunks leave 5, and 32 bytes in 2 chunks leave 16, not 0.
    entry[mb::slot::LastBytes] = uint8_t(data.size() - (chunks - 1) * mb::ChunkSize);
    putLe16(entry + mb::slot::ModNumber, mod);
    tx_.write(file_, offset + mb::SlotTableOffset + mb::SlotSize * uint32_t(slot), entry, mb::SlotSize);
    // The local table already has the new entry, so the room is worked out without reading the
    // block again.
    setRoom(offset, blockAt(offset), roomIn(table));
    return Ref{offset, uint8_t(slot), uint32_t(data.size()), mod};
}

BlobStore::Ref BlobStore::storeLarge(std::string_view data) {
    // Header and data together, rounded up: BlockUnit - SingleHeader bytes still fit one unit, and
    // one byte more takes two.
    const uint64_t units = (data.size() + mb::SingleHeader + mb::BlockUnit - 1) / mb::BlockUnit;
    // Must come before the casts below, which would silently cut off a larger number.
    if (units > mb::MaxUnits || data.size() > UINT32_MAX)
        throw Error(name() + ": " + std::to_string(data.size()) + " バイトの値は値のファイルには大きすぎます");
    // allocate records the block in the maps only; its head on disk is written here, and a scan
    // depends on it.
    const uint32_t offset = allocate(uint16_t(units), mb::SingleBlock);
    const uint16_t mod = nextModNumber();
    uint8_t head[mb::SingleHeader] = {};
    head[mb::block::Type] = mb::SingleBlock;
    putLe16(head + mb::block::Units, uint16_t(units));
    putLe32(head + mb::single::Length, uint32_t(data.size()));
    putLe16(head + mb::single::ModNumber, mod);
    tx_.write(file_, offset, head, sizeof head);
    tx_.write(file_, offset + mb::SingleHeader, data.data(), data.size());
    return Ref{offset, mb::SingleIndex, uint32_t(data.size()), mod};
}

// The smallest free block that is big enough (split when bigger), else new space at the end.
uint32_t BlobStore::allocate(uint16_t units, uint8_t type) {
    uint32_t offset = 0;
    if (auto it = free_.lower_bound({units, 0}); it != free_.end()) {
        offset = it->second;
        // The key contains the size, so the entry has to go before b.units changes.
        free_.erase(it);
        Block& b = blockAt(offset);
        if (b.units > units) {
            // With 2 units wanted from 5 free ones at 8192, the value gets 8192 and the remaining
            // 3 units become a free block at 16384.
            const uint32_t restOffset = offset + uint32_t(units) * mb::BlockUnit;
            Block rest{uint16_t(b.units - units), mb::FreeBlock, 0};
            b.units = units;
            // A later scan steps from the first part straight to this head, so it must be on disk
            // as well as in the maps.
            writeBlockHead(restOffset, rest);
            blocks_.emplace(restOffset, rest);
            free_.emplace(rest.units, restOffset);
        }
    } else {
        offset = append(units);
    }
    Block& b = blockAt(offset);
    b.type = type;
    // Set directly, without setRoom: a free block has no room recorded, so roomy_ holds no entry
    // for it.
    b.room = 0;
    return offset;
}

uint32_t BlobStore::append(uint16_t units) {
    // A free block at the end grows into the new space instead of leaving a hole behind it.
    uint64_t offset = tx_.size(file_);
    auto last = blocks_.empty() ? blocks_.end() : std::prev(blocks_.end());
    const bool grow = last != blocks_.end() && last->second.type == mb::FreeBlock;
    // allocate found no free block large enough, so this one is too small and the file must still
    // grow. With 1 free unit at 12288 in a file of 16384 bytes, a request for 3 starts at 12288
    // and ends at 24576.
    if (grow) offset = last->first;
    const uint64_t end = offset + uint64_t{units} * mb::BlockUnit;
    // Offsets are kept in 32 bits. The check comes before the maps are changed, so a refusal
    // leaves them as they were.
    if (end > UINT32_MAX) throw Error(name() + ": 値のファイルが 4 GiB を超えてしまいます");
    if (grow) {
        free_.erase({last->second.units, last->first});
        blocks_.erase(last);
    }
    // The new space reads as zeros until written.
    if (end > tx_.size(file_)) tx_.truncate(file_, end);
    // Entered as free but deliberately not in free_, since allocate gives it its real type right
    // away.
    blocks_.emplace(uint32_t(offset), Block{units, mb::FreeBlock, 0});
    return uint32_t(offset);
}

BlobStore::Block& BlobStore::blockAt(uint32_t offset) {
    auto it = blocks_.find(offset);
    if (it == blocks_.end())
        throw FormatError(name() + ": 位置 " + std::to_string(offset) + " で始まるブロックはありません");
    return it->second;
}

// Keeps the rule that a block is in roomy_ exactly when its room is not 0, under that room. The
// old entry is found by the old value, so it is erased before b.room changes.
void BlobStore::setRoom(uint32_t offset, Block& b, uint8_t room) {
    if (b.room != 0) roomy_.erase({b.room, offset});
    b.room = room;
    if (room != 0) roomy_.emplace(room, offset);
}

// Writes the head only; whatever follows it in the block stays as it was.
void BlobStore::writeBlockHead(uint32_t offset, const Block& b) {
    uint8_t head[mb::block::HeadSize] = {};
    head[mb::block::Type] = b.type;
    putLe16(head + mb::block::Units, b.units);
    tx_.write(file_, offset, head, sizeof head);
}

// Expects an offset that is in blocks_. Joins the block with free neighbours on both sides: with 1
// free unit at 4096 and 2 at 12288, freeing 1 at 8192 leaves a single block of 4 units at 4096.
void BlobStore::markFree(uint32_t offset, uint16_t units) {
    auto it = blocks_.find(offset);
    setRoom(offset, it->second, 0);
    it->second.type = mb::FreeBlock;
    it->second.units = units;
    // Added in 32 bits, as the sum may not fit the 16-bit unit count. Neighbours too large to join
    // stay separate free blocks.
    auto fits = [](const Block& a, const Block& b) { return uint32_t(a.units) + b.units <= mb::MaxUnits; };
    auto next = std::next(it);
    if (next != blocks_.end() && next->second.type == mb::FreeBlock && fits(it->second, next->second)) {
        // A neighbour leaves free_ before its size changes, because the size is part of the key.
        free_.erase({next->second.units, next->first});
        it->second.units = uint16_t(it->second.units + next->second.units);
        blocks_.erase(next);
    }
    if (it != blocks_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.type == mb::FreeBlock && fits(prev->second, it->second)) {
            free_.erase({prev->second.units, prev->first});
            prev->second.units = uint16_t(prev->second.units + it->second.units);
            blocks_.erase(it);
            it = prev;
        }
    }
    free_.emplace(it->second.units, it->first);
    // One head is enough: the heads of absorbed blocks now lie inside this one, where a scan does
    // not look.
    writeBlockHead(it->first, it->second);
}

// Takes the leader a record holds and frees what it points to. Null and inline values have nothing
// in this file. The leader is checked against the block before anything changes, so a wrong one
// throws and leaves the file alone.
void BlobStore::release(const BlobLeader& leader) {
    if (leader.isNull() || leader.isInline()) return;
    const std::string where =
        name() + ": 位置 " + std::to_string(leader.offset) + " 番号 " + std::to_string(leader.index) + " の値";
    // Offset 0 is the header block.
    if (leader.offset == 0 || leader.offset % mb::BlockUnit != 0)
        throw FormatError(where + ": 位置がデータのブロックではありません");
    auto it = blocks_.find(leader.offset);
    if (it == blocks_.end()) throw FormatError(where + ": その位置で始まるブロックはありません");
    if (leader.index == mb::SingleIndex)
        releaseSingle(it->first, it->second, leader, where);
    else if (leader.index < mb::SlotCount)
        releaseSlot(it->first, it->second, leader, where);
    else
        throw FormatError(where + ": 番号がスロットの番号ではありません");
}

void BlobStore::releaseSingle(uint32_t offset, const Block& block, const BlobLeader& leader, const std::string& where) {
    if (block.type != mb::SingleBlock)
        throw FormatError(where + ": ブロックの種類が値のブロックでなく " + std::to_string(block.type) + " です");
    uint8_t head[mb::SingleHeader];
    tx_.read(file_, offset, sizeof head, head);
    // A differing length means the record and the block do not belong together, and freeing could
    // destroy another record's value.
    if (le32(head + mb::single::Length) != leader.length)
        throw FormatError(where + ": ブロックには " + std::to_string(le32(head + mb::single::Length)) +
                          " バイトありますが、レコードでは " + std::to_string(leader.length) + " バイトです");
    // The units are passed by value because markFree may erase the map entry that block refers to;
    // block must not be used afterwards.
    markFree(offset, block.units);
}

void BlobStore::releaseSlot(uint32_t offset, Block& block, const BlobLeader& leader, const std::string& where) {
    if (block.type != mb::SubBlock)
        throw FormatError(where + ": ブロックの種類が小さな値のブロックでなく " + std::to_string(block.type) + " です");
    SlotTable table;
    tx_.read(file_, offset, sizeof table, table);
    Slot s = slotAt(table, leader.index);
    if (!s.used()) throw FormatError(where + ": スロットは使われていません");
    if (s.length() != leader.length)
        throw FormatError(where + ": スロットには " + std::to_string(s.length()) + " バイトありますが、レコードでは " +
                          std::to_string(leader.length) + " バイトです");
    uint8_t* entry = table + mb::SlotTableOffset + mb::SlotSize * leader.index;
    // Clearing the entry is what frees the slot; the data bytes stay until they are overwritten.
    // The local copy is cleared too, for the checks below.
    std::fill_n(entry, mb::SlotSize, uint8_t{0});
    tx_.write(file_, offset + mb::SlotTableOffset + mb::SlotSize * leader.index, entry, mb::SlotSize);
    bool allFree = true;
    for (uint32_t i = 0; i < mb::SlotCount; ++i) allFree = allFree && !slotAt(table, i).used();
    // An empty block goes back whole, so it can serve large values or join its neighbours.
    // Otherwise only its room is worked out anew.
    if (allFree)
        markFree(offset, 1);
    else
        setRoom(offset, block, roomIn(table));
}

}  // namespace pdx
