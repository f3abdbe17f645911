#pragma once
// A keyed table's .PX primary index: finding a data block through it, and writing it.
//
// Level 1 has one entry per data block: the block's first key, its number and its record
// count. When level 1 takes more than one index block, each higher level has one entry per
// block below it (first key, index block number, records under it), up to a single root.
// An entry is the key bytes as in the record, then three big-endian shorts with the top bit
// flipped: block number, count, 0.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/format/context.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"

namespace pdx {
class Transaction;

// Offsets of the three shorts that follow the key in an index entry.
namespace pxentry {
constexpr int Block = 0, Records = 2, Unused = 4;
constexpr int TailSize = 6;
}  // namespace pxentry

// An entry's count is a flipped signed short: a subtree of more records is recorded as this.
constexpr uint32_t kMaxIndexCount = 0x7FFF;

struct IndexEntry {
    std::string key;       // the key fields' bytes of the block's first record
    uint16_t block = 0;    // data block number
    uint16_t records = 0;  // records in that block
};

// A .PX that does not agree with its table (missing, damaged, or left behind by a change made
// without it). Whoever meets it walks the block chain instead.
class IndexOutOfDate : public FormatError {
public:
    using FormatError::FormatError;
};

// Tells the context's index notice, once per table, that its index is out of date and the
// chain is walked.
void reportIndexOutOfDate(const std::filesystem::path& db, const std::string& why, const EngineContext& context);

// One index block as read: its level (1 for the blocks over the data blocks) and entries.
struct IndexNode {
    int level = 0;
    uint16_t parent = 0;  // index block of the entry above this one; 0 for the root
    size_t parentSlot = 0;
    std::vector<IndexEntry> entries;
};

// Level-1 entry `i` of the whole index, with the index block and slot it stands in.
struct IndexLeaf {
    IndexEntry entry;
    uint32_t firstRecord = 0;  // table-order index of the data block's first record
    uint16_t node = 0;
    size_t slot = 0;
};

// The .PX of a table (or the .Y of an entry table, see secondary_index.h), read from its root down. Every block read is checked; anything that does
// not fit the table throws IndexOutOfDate.
class IndexReader {
public:
    // Reads the header of `px` and checks it against the table header `db`.
    IndexReader(const std::filesystem::path& px, const TableHeader& db);

    const std::vector<uint8_t>& header() const { return header_; }
    int keyWidth() const { return keyWidth_; }

    // The data block in which the first record not below `key` (with `orEqual`) or above it
    // (without) lies, or at whose end it lies, comparing key.size() bytes of the key as
    // Table::keyBound does. Reads one index block per level.
    IndexLeaf find(std::string_view key, bool orEqual) const;

    // The whole index in one read: every level-1 entry in key order, each index block. Checks
    // that the entries name each block of the chain once and add up to the table's records.
    std::vector<IndexLeaf> leaves();
    const std::map<uint16_t, IndexNode>& nodes() const { return nodes_; }

    // For a walk of its own from the root down: the root block, the number of levels, and
    // index block `number` of `level` (read and checked once).
    uint16_t root() const { return root_; }
    int levels() const { return levels_; }
    const IndexNode& block(uint16_t number, int level) const { return node(number, level); }
    // Entries an index block holds at most.
    size_t perBlock() const { return perBlock_; }

private:
    const IndexNode& node(uint16_t block, int level) const;
    void check(bool ok, const std::string& what) const;

    File file_;
    std::vector<uint8_t> header_;
    const TableHeader* db_;
    int keyWidth_ = 0, entrySize_ = 0, blockSize_ = 0, levels_ = 0;
    uint16_t root_ = 0, blocks_ = 0, headerSize_ = 0;
    size_t perBlock_ = 0;
    mutable std::map<uint16_t, IndexNode> nodes_;  // blocks read so far
    mutable std::string whole_;                    // the file's blocks, once read whole
    mutable int countsAddUp_ = -1;                 // whether the root's counts give the table's records
};

// Rewrites the .PX (file id `px` in `tx`) for a table with header `db` whose chain, in key
// order, gives `entries`. `pxHeader` holds the existing index header bytes to keep (empty for a
// new index: one is made). Throws Error when the index would need more than 65535 blocks.
void writePrimaryIndex(Transaction& tx, int px, const TableHeader& db, const std::vector<IndexEntry>& entries,
                       const std::vector<uint8_t>& pxHeader);

// Writes only the entries of `entries` (the chain as it is now) that differ from what `leaves`
// (the index as read) holds, and the entries above them whose key or count follows. Returns
// false, writing nothing, when the chain no longer has the same blocks in the same order.
// `leaves` and `nodes` are brought up to date with what was written.
bool patchPrimaryIndex(Transaction& tx, int px, const std::vector<uint8_t>& pxHeader, std::vector<IndexLeaf>& leaves,
                       std::map<uint16_t, IndexNode>& nodes, const std::vector<IndexEntry>& entries);

// Writes level-1 index block `path.back()` anew with `entries` (the data blocks it lists now,
// in key order), and in each block above it on `path` (root first) the key and count of the
// entry in slot `slots[i]` that leads down. A block that no longer holds its entries splits in
// two, the new one taking an entry in the block above (`split` says so: the path then no longer
// leads to all of `entries`). `nodes` holds the path's blocks as read and becomes what was
// written; `pxHeader` counts the entries and blocks added or dropped and is written too.
// Returns false, writing nothing, when none are left, or when the root would have to split.
bool patchIndexPath(Transaction& tx, int px, std::vector<uint8_t>& pxHeader, std::map<uint16_t, IndexNode>& nodes,
                    const std::vector<uint16_t>& path, const std::vector<size_t>& slots,
                    const std::vector<IndexEntry>& entries, bool& split);

// The header bytes of a new .PX for the table `db` (headerSize 2048 for 4.x and later, the
// exact size for 3.x tables).
std::vector<uint8_t> newPrimaryIndexHeader(const TableHeader& db);

}  // namespace pdx
