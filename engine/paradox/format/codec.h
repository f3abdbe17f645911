#pragma once
// Field codecs: the bytes of one field in a record <-> a Value.
//
// Numbers are stored big-endian with the top bit flipped so that raw bytes sort like the
// values; an all-zero field is NULL. Blob fields are not decoded here (see BlobLeader).
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"

namespace pdx {
namespace text {
class Codec;
}

// The part of a blob field kept in the record.
struct BlobLeader {
    std::string_view inlineBytes;  // the first leaderSize() bytes of the field
    uint32_t offset = 0;           // byte offset of the .MB block (multiple of 4096)
    uint8_t index = 0;             // 0xFF single block, 0..63 slot of a sub-allocated block
    uint32_t length = 0;           // length of the value; 0 = NULL
    uint16_t modNumber = 0;

    bool isNull() const { return length == 0; }
    // The whole value lives in the record.
    bool isInline() const { return length <= inlineBytes.size(); }
};

// Reads the leader of a blob field; `p` points at the field's first byte.
BlobLeader decodeBlobLeader(const Field& f, const uint8_t* p);
// Writes a leader: `inlineBytes` (up to leaderSize) padded with zeros, then the tail.
void encodeBlobLeader(const Field& f, std::string_view inlineBytes, uint32_t offset, uint8_t index, uint32_t length,
                      uint16_t modNumber, uint8_t* p);

// Decodes a non-blob field. Alpha text is converted with `codec`.
// Throws pdx::FormatError (message names the field) for bytes that are not a value.
Value decodeField(const Field& f, const uint8_t* p, const text::Codec& codec);

// Encodes a non-blob field into f.width() bytes at `p`. Accepts the natural Value of the
// type and also: int64_t for Number/Currency/Short/Long, double with an integral value for
// the integer types, std::string in the text forms of value.h for Date/Time/Timestamp and
// of a decimal number for BCD and the numeric types.
// Throws pdx::ValueError naming the field and the value when it does not fit; `p` is then
// left unchanged.
void encodeField(const Field& f, const Value& v, uint8_t* p, const text::Codec& codec);

// Describes a value for error messages and the command line ("NULL", "12", "'abc'").
std::string describeValue(const Value& v);

}  // namespace pdx
