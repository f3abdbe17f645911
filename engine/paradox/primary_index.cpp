/*
 * Builds a table's primary index as a tree of fixed-size blocks and writes it whole through a
 * Transaction, never patching an older one in place. newPrimaryIndexHeader derives a fresh header
 * from the table's own header; writePrimaryIndex takes such a header, which fixes entry and block
 * size, and a list of entries for the lowest level. buildLevels stacks levels over that list until
 * one block is left, numbering blocks bottom up, and the writer then renumbers them top down as it
 * lays them out. Nothing reaches the disk until the transaction commits.
 */
#include "primary_index.h"

#include <cstring>

#include "bytes.h"
#include "engine/error.h"
#include "table.h"
#include "transaction.h"

namespace pdx {
namespace {

constexpr int kNameSlot3x = 79;
// An entry's count is a flipped signed short (like a Short field): a subtree of more records
// is recorded as the largest count it can hold.
constexpr uint32_t kMaxCount = 0x7FFF;

// Stores the high byte first with the top bit inverted, so 1 becomes 80 01 and 0 becomes 80 00 in
// hex.
void putFlipped16(uint8_t* p, uint16_t v) {
    uint16_t f = uint16_t(v ^ 0x8000);
    p[0] = uint8_t(f >> 8);
    p[1] = uint8_t(f);
}

// Block numbers here are provisional, counted from the lowest level up; writePrimaryIndex maps
// them to their final places.
struct Level {
    std::vector<IndexEntry> entries;  // for higher levels `block` is an index block number
    uint16_t firstBlock = 0;          // index block number of its first block
    size_t blocks = 0;
};

// The blocks of each level, bottom up; the last level has one block (the root).
std::vector<Level> buildLevels(const std::vector<IndexEntry>& entries, size_t perBlock) {
    // With perBlock 2, five entries take blocks 1 to 3, the level above takes 4 and 5, and the
    // root is 6. perBlock must be at least 2, or a level would never be smaller than the one below
    // and the loop would not end.
    std::vector<Level> levels;
    levels.push_back({entries, 1, (entries.size() + perBlock - 1) / perBlock});
    while (levels.back().blocks > 1) {
        // This reference dies at the push_back below, so `up` has to be complete before then.
        const Level& below = levels.back();
        Level up;
        for (size_t b = 0; b < below.blocks; ++b) {
            uint32_t sum = 0;
            size_t end = std::min(below.entries.size(), (b + 1) * perBlock);
            for (size_t i = b * perBlock; i < end; ++i) sum += below.entries[i].records;
            up.entries.push_back({below.entries[b * perBlock].key, uint16_t(below.firstBlock + b),
                                  uint16_t(std::min<uint32_t>(sum, kMaxCount))});
        }
        up.firstBlock = uint16_t(below.firstBlock + below.blocks);
        up.blocks = (up.entries.size() + perBlock - 1) / perBlock;
        levels.push_back(std::move(up));
    }
    return levels;
}

}  // namespace

std::vector<uint8_t> newPrimaryIndexHeader(const TableHeader& db) {
    const int k = db.schema.keyFieldCount;
    const bool tight = db.versionId < 5;
    const size_t used = hdr::FixedEnd + 2 * size_t(k) + 4 + size_t(tight ? kNameSlot3x : db.tableNameSlot());
    // The vector starts zeroed, so whatever is not set below, such as the four bytes skipped
    // before the name, is stored as zero.
    std::vector<uint8_t> h(tight ? used : 2048, 0);
    int keyWidth = 0;
    for (int i = 0; i < k; ++i) keyWidth += db.schema.fields[size_t(i)].width();
    putLe16(&h[hdr::RecordSize], uint16_t(keyWidth + pxentry::TailSize));
    putLe16(&h[hdr::HeaderSize], uint16_t(h.size()));
    h[hdr::FileTypeByte] = uint8_t(FileType::PrimaryIndex);
    h[hdr::BlockSizeKiB] = db.blockSizeKiB;
    putLe16(&h[hdr::Counter12], uint16_t(le16(&db.bytes[hdr::Counter12]) + 1));
    putLe16(&h[hdr::IndexRoot], 1);
    putLe16(&h[hdr::FieldCount], uint16_t(k));
    h[hdr::SortOrder] = db.sortOrder;
    h[hdr::VersionId] = db.versionId;
    putLe16(&h[hdr::RealHeaderSize], tight ? 0 : uint16_t(used));
    size_t pos = hdr::FixedEnd;
    for (int i = 0; i < k; ++i) {
        h[pos++] = uint8_t(db.schema.fields[size_t(i)].type);
        h[pos++] = db.schema.fields[size_t(i)].sizeByte;
    }
    pos += 4;
    std::string name = db.tableName;
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(0, dot);
    name += ".PX";
    std::memcpy(&h[pos], name.data(), std::min<size_t>(name.size(), size_t(db.tableNameSlot()) - 1));
    return h;
}

// The size checks throw before the first tx.write, so a refused index leaves the pending file
// untouched. A key must fit in an entry less its tail, since it is copied at its full length.
void writePrimaryIndex(Transaction& tx, int px, const TableHeader& db, const std::vector<IndexEntry>& entries,
                       const std::vector<uint8_t>& pxHeader) {
    std::vector<uint8_t> h = pxHeader;
    const int entrySize = le16(&h[hdr::RecordSize]);
    const int blockSize = h[hdr::BlockSizeKiB] * 1024;
    const uint16_t headerSize = le16(&h[hdr::HeaderSize]);
    const size_t perBlock = size_t((blockSize - kBlockHeaderSize) / entrySize);
    if (perBlock < 2) throw FormatError(tx.path(px).string() + ": 索引のブロックがキーに対して小さすぎます");

    // buildLevels would return one level of zero blocks for an empty list; skipping it makes the
    // level count 0 and leaves a file of just the header.
    std::vector<Level> levels = entries.empty() ? std::vector<Level>{} : buildLevels(entries, perBlock);
    size_t total = 0, entryCount = 0;
    for (const auto& l : levels) {
        total += l.blocks;
        entryCount += l.entries.size();
    }
    // Past this limit the 16-bit block numbers have already wrapped, so the levels must not be
    // used.
    if (total > 65535) throw Error(tx.path(px).string() + ": 索引に 65535 を超えるブロックが必要になります");

    // One chain through every level, top down: the root is block 1 and first in the chain.
    // Paradox finds the root through the header; pxlib takes the first block of the chain
    // for the level above the data blocks, so the root must come first there.
    std::vector<uint16_t> topDownFirst(levels.size());
    // In the example of six blocks the root gets 1, the middle level starts at 2 and the lowest at
    // 4, so provisional block 5 becomes 2 + (5 - 4) = 3.
    for (size_t l = levels.size(), next = 1; l-- > 0;) {
        topDownFirst[l] = uint16_t(next);
        next += levels[l].blocks;
    }
    auto renumber = [&](size_t level, uint16_t block) {  // an index block of `level`, bottom-up number
        return uint16_t(topDownFirst[level] + (block - levels[level].firstBlock));
    };
    std::string body(total * size_t(blockSize), '\0');
    size_t number = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        const Level& lv = levels[l];
        for (size_t b = 0; b < lv.blocks; ++b, ++number) {
            auto* block = reinterpret_cast<uint8_t*>(body.data()) + number * size_t(blockSize);
            size_t first = b * perBlock, end = std::min(lv.entries.size(), first + perBlock);
            // `number` counts from zero while stored block numbers count from one, so the next
            // block is number + 2 and the previous is number; 0 ends the chain either way.
            putLe16(block + blk::Next, number + 1 < total ? uint16_t(number + 2) : 0);
            putLe16(block + blk::Previous, uint16_t(number));
            // Offset of the last entry from the first: three entries of 10 bytes give 20, a single
            // entry gives 0.
            putLe16(block + blk::LastRecord, uint16_t(int16_t((int(end - first) - 1) * entrySize)));
            uint8_t* e = block + kBlockHeaderSize;
            for (size_t i = first; i < end; ++i, e += entrySize) {
                std::memcpy(e, lv.entries[i].key.data(), lv.entries[i].key.size());
                uint8_t* tail = e + entrySize - pxentry::TailSize;
                // The lowest level points at blocks of the table, which keep their numbers; higher
                // levels point into this index and need the final ones.
                putFlipped16(tail + pxentry::Block,
                             l == 0 ? lv.entries[i].block : renumber(l - 1, lv.entries[i].block));
                putFlipped16(tail + pxentry::Records, lv.entries[i].records);
                putFlipped16(tail + pxentry::Unused, 0);
            }
        }
    }
    putLe32(&h[hdr::RecordCount], uint32_t(entryCount));
    putLe16(&h[hdr::BlocksInUse], uint16_t(total));
    putLe16(&h[hdr::FileBlocks], uint16_t(total));
    putLe16(&h[hdr::FirstBlock], total ? 1 : 0);
    putLe16(&h[hdr::LastBlock], uint16_t(total));
    putLe16(&h[hdr::MaxBlocks], uint16_t(total));
    putLe16(&h[hdr::IndexRoot], 1);
    h[hdr::IndexLevels] = uint8_t(levels.size());
    putLe16(&h[hdr::FirstFreeBlock], 0);
    h[hdr::IndexCounter] = pxHeader[hdr::IndexCounter];
    // Copied from db.bytes as it stands at this call; a later change to the table's count is not
    // carried over.
    h[hdr::IndexCounter + 1] = db.bytes[hdr::ChangeCount1];
    tx.write(px, 0, h.data(), h.size());
    tx.write(px, headerSize, body);
    // Cuts off blocks left from a longer earlier index.
    tx.truncate(px, headerSize + body.size());
}

}  // namespace pdx
