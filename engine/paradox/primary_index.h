#pragma once
// Writing a keyed table's .PX primary index, rebuilt whole from the data blocks.
//
// Level 1 has one entry per data block: the block's first key, its number and its record
// count. When level 1 takes more than one index block, each higher level has one entry per
// block below it (first key, index block number, records under it), up to a single root.
// An entry is the key bytes as in the record, then three big-endian shorts with the top bit
// flipped: block number, count, 0.
#include <cstdint>
#include <string>
#include <vector>

#include "header.h"

namespace pdx {
class Transaction;

// Offsets of the three shorts that follow the key in an index entry.
namespace pxentry {
constexpr int Block = 0, Records = 2, Unused = 4;
constexpr int TailSize = 6;
}  // namespace pxentry

struct IndexEntry {
    std::string key;       // the key fields' bytes of the block's first record
    uint16_t block = 0;    // data block number
    uint16_t records = 0;  // records in that block
};

// Rewrites the .PX (file id `px` in `tx`) for a table with header `db` whose chain, in key
// order, gives `entries`. `pxHeader` holds the existing index header bytes to keep (empty for a
// new index: one is made). Throws Error when the index would need more than 65535 blocks.
void writePrimaryIndex(Transaction& tx, int px, const TableHeader& db, const std::vector<IndexEntry>& entries,
                       const std::vector<uint8_t>& pxHeader);

// The header bytes of a new .PX for the table `db` (headerSize 2048 for 4.x and later, the
// exact size for 3.x tables).
std::vector<uint8_t> newPrimaryIndexHeader(const TableHeader& db);

}  // namespace pdx
