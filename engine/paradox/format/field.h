#pragma once
// Field types and the schema of a table.
#include <cstdint>
#include <string>
#include <vector>

namespace pdx {

enum class FieldType : uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Binary = 0x0D,
    FormattedMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoIncrement = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

// True for the type codes that exist.
bool isKnownFieldType(uint8_t code);
// Memo, Binary, Formatted memo, OLE and Graphic: a leader in the record and data in the .MB.
bool isBlobType(FieldType t);
// "Alpha", "Date", ... as the command line prints them.
const char* fieldTypeName(FieldType t);

struct Field {
    std::string name;  // UTF-8
    FieldType type = FieldType::Alpha;
    // The descriptor's size byte: the width for most types, the number of decimals for BCD.
    uint8_t sizeByte = 0;

    // Bytes the field takes in a record.
    int width() const;
    // BCD decimals (0 for other types).
    int decimals() const { return type == FieldType::Bcd ? sizeByte : 0; }
    // Blob fields: bytes of the value kept in the record before the tail.
    int leaderSize() const;
};

// The tail that follows the leader of a blob field in the record.
namespace blobtail {
constexpr int Address = 0,  // 4 bytes: .MB block offset | slot index (0xFF: a block of its own)
    Length = 4,             // 4 bytes: the value's length, 0 for NULL
    ModNumber = 8;          // 2 bytes: the .MB's modification counter when the value was written
constexpr int Size = 10;
}  // namespace blobtail

struct Schema {
    std::vector<Field> fields;
    int keyFieldCount = 0;  // the first keyFieldCount fields form the primary key

    int recordSize() const;
    // Offset of each field in the record.
    std::vector<int> offsets() const;
    // Index of the field named so (ASCII case-insensitive), or -1.
    int indexOf(const std::string& name) const;
};

}  // namespace pdx
