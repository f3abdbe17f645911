#pragma once
// Writing values into a table's .MB blob file, inside a Transaction.
//
// Values up to 2048 bytes go into slots of sub-allocated 4 KiB blocks (type 3), larger ones
// into blocks of their own (type 2). Freed space becomes type 4 blocks (or free slots) and is
// reused. Every stored value takes the next modification number from the header block.
//
// The file's blocks are read once, when the store is made (one read per block: its head, and
// a sub-allocated block's slot table); from then on free space is found in that map, so a
// statement that stores many values costs the same per value however big the file is.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "engine/paradox/format/blob_file.h"

namespace pdx {
class Transaction;

// The largest value a blob file holds: one block of the most 4 KiB units a block can have.
uint64_t maxBlobBytes();

class BlobStore {
public:
    // Where a value was put: the leader's tail fields.
    struct Ref {
        uint32_t offset = 0;
        uint8_t index = 0;
        uint32_t length = 0;
        uint16_t modNumber = 0;
    };

    // `file` is the .MB's id in `tx`. An empty file (a new .MB) gets its header block.
    // Throws FormatError when the existing file's block structure is damaged.
    BlobStore(Transaction& tx, int file);

    // Stores `data` (not empty) and returns where it went.
    Ref store(std::string_view data);
    // Frees the value a leader points at (ignores inline values and NULL).
    void release(const BlobLeader& leader);

private:
    struct Block {
        uint16_t units;
        uint8_t type;
        uint8_t room;  // sub-allocated: the longest run of free chunks while a slot is free, else 0
    };
    using Blocks = std::map<uint32_t, Block>;  // by offset, every block after the header

    void scan();
    uint16_t nextModNumber();
    Ref storeSmall(std::string_view data);
    Ref storeLarge(std::string_view data);
    uint32_t allocate(uint16_t units, uint8_t type);  // offset of `units` 4 KiB units, now of `type`
    uint32_t append(uint16_t units);
    void markFree(uint32_t offset, uint16_t units);
    void setRoom(uint32_t offset, Block& b, uint8_t room);
    Block& blockAt(uint32_t offset);
    void writeBlockHead(uint32_t offset, const Block& b);
    void releaseSingle(uint32_t offset, const Block& block, const BlobLeader& leader, const std::string& where);
    void releaseSlot(uint32_t offset, Block& block, const BlobLeader& leader, const std::string& where);
    std::string name() const;

    Transaction& tx_;
    int file_;
    Blocks blocks_;
    std::set<std::pair<uint16_t, uint32_t>> free_;  // (units, offset) of the free blocks
    std::set<std::pair<uint8_t, uint32_t>> roomy_;  // (room, offset) of the sub-allocated blocks with room
};

}  // namespace pdx
