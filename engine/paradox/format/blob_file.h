#pragma once
// Reading values out of a table's .MB blob file.
//
// The .MB is a sequence of 4 KiB-aligned blocks, not chained: a header block, single-blob
// blocks (type 2) for values over 2 KiB, sub-allocated blocks (type 3) holding up to 64 small
// values, and free blocks (type 4). A record's blob leader points at a block and a slot.
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/file.h"

namespace pdx {

namespace mb {
constexpr uint32_t BlockUnit = 4096;
constexpr uint32_t MaxUnits = 0xFFFF;  // the most units a block's 2-byte size can give
constexpr uint8_t HeaderBlock = 0, SingleBlock = 2, SubBlock = 3, FreeBlock = 4;
constexpr uint32_t SingleHeader = 9;      // type, units, length, mod number
constexpr uint32_t SlotTableOffset = 12;  // first slot entry in a sub-allocated block
constexpr uint32_t SlotCount = 64;
constexpr uint32_t SlotSize = 5;
constexpr uint32_t ChunkSize = 16;
constexpr uint32_t SmallLimit = 2048;  // larger values get a block of their own
constexpr uint8_t SingleIndex = 0xFF;

// Every block opens with its type (1 byte) and its size in units (2 bytes).
namespace block {
constexpr uint32_t Type = 0x00, Units = 0x01;
constexpr uint32_t HeadSize = 3;
}  // namespace block
// The header block.
namespace head {
constexpr uint32_t ModCounter = 0x03,  // bumped for every value written
    Constant = 0x05,                   // 82 73 02 00 29 00
    BaseSize = 0x0B,                   // 0x1000
    SubSize = 0x0D,                    // 0x1000
    ChunkSize = 0x10,                  // 1 byte
    SlotCount = 0x11,                  // 2 bytes
    SmallLimit = 0x13,                 // 2 bytes
    Constant29 = 0x29;                 // 0x02A1
}  // namespace head
// A block of its own for one value: after type and units, the length (4 bytes) and the
// modification number (2); the value follows at SingleHeader.
namespace single {
constexpr uint32_t Length = 0x03, ModNumber = 0x07;
}  // namespace single
// A slot of a sub-allocated block's table.
namespace slot {
constexpr uint32_t Chunk = 0,  // first data chunk, 0 when unused
    Chunks = 1,                // chunks the value takes
    ModNumber = 2,             // 2 bytes
    LastBytes = 4;             // bytes used in the last chunk, 1..16; 0 when deleted
}  // namespace slot
}  // namespace mb

// Where blob bytes come from: a file, or a file with pending changes over it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    virtual void read(uint64_t offset, size_t len, void* out) const = 0;
    virtual std::string name() const = 0;
    bool contains(uint64_t offset, uint64_t len) const { return offset <= size() && len <= size() - offset; }
    std::string read(uint64_t offset, size_t len) const {
        std::string s(len, '\0');
        read(offset, len, s.data());
        return s;
    }
};

// The whole value a leader points at. Throws FormatError naming the file and the field when
// the pointer or the block it reaches is damaged.
std::string readBlobValue(const ByteSource& source, const BlobLeader& leader, const std::string& fieldName);

class BlobFile {
public:
    // Throws IoError when the file cannot be opened, FormatError when it is not a blob file.
    // `key`: the password-derived value of a protected table (0: the file is plain).
    explicit BlobFile(const std::filesystem::path& path, uint32_t key = 0);

    // The whole value a leader points at. Throws FormatError naming the file and the field
    // when the pointer or the block it reaches is damaged.
    std::string read(const BlobLeader& leader, const std::string& fieldName) const;

    const File& file() const { return file_; }

private:
    File file_;
    uint32_t key_ = 0;
};

}  // namespace pdx
