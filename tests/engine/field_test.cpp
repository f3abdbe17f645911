// Field widths and record layout.
#include <gtest/gtest.h>

#include "engine/paradox/format/field.h"

using namespace pdx;

namespace {

// Pins the byte widths of field types, the type codes that count as known or as blobs, and the
// record layout and name lookup of a schema. The expected numbers are written out by hand, so they
// do not lean on the code being checked. The layout test adds up the same widths that the first
// test checks one type at a time.
TEST(Field, WidthByType) {
    const struct {
        FieldType type;
        uint8_t sizeByte;
        int width;
    } cases[] = {
        {FieldType::Alpha, 40, 40},       {FieldType::Bytes, 7, 7},   {FieldType::Date, 0, 4},
        {FieldType::Short, 0, 2},         {FieldType::Long, 0, 4},    {FieldType::Currency, 0, 8},
        {FieldType::Number, 0, 8},        {FieldType::Logical, 0, 1}, {FieldType::Memo, 25, 25},
        {FieldType::Graphic, 10, 10},     {FieldType::Time, 0, 4},    {FieldType::Timestamp, 0, 8},
        {FieldType::AutoIncrement, 0, 4}, {FieldType::Bcd, 32, 17},   {FieldType::Bcd, 0, 17},
    };
    for (const auto& c : cases) {
        // The size byte sets the width of Alpha, Bytes and the blob types here, but not of Bcd,
        // which takes 17 bytes whether it is 32 or 0.
        Field f{"x", c.type, c.sizeByte};
        EXPECT_EQ(f.width(), c.width) << fieldTypeName(c.type);
    }
}

TEST(Field, TypeCodes) {
    const uint8_t known[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09, 0x0C, 0x0D,
                             0x0E, 0x0F, 0x10, 0x14, 0x15, 0x16, 0x17, 0x18};
    for (uint8_t code : known) {
        // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_TRUE(isKnownFieldType(code)) << int(code);
        EXPECT_STRNE(fieldTypeName(FieldType(code)), "Unknown") << int(code);
    }
    const uint8_t unused[] = {0x00, 0x07, 0x08, 0x0A, 0x0B, 0x11, 0x12, 0x13, 0x19, 0xFF};
    for (uint8_t code : unused) EXPECT_FALSE(isKnownFieldType(code)) << int(code);
    const FieldType blobs[] = {FieldType::Memo, FieldType::Binary, FieldType::FormattedMemo, FieldType::Ole,
                               FieldType::Graphic};
    for (FieldType t : blobs) EXPECT_TRUE(isBlobType(t)) << fieldTypeName(t);
    EXPECT_FALSE(isBlobType(FieldType::Bytes));
    EXPECT_FALSE(isBlobType(FieldType::Alpha));
}

TEST(Schema, LayoutAndLookup) {
    Schema s;
    s.fields = {{"Id", FieldType::AutoIncrement, 4},
                {"Name", FieldType::Alpha, 20},
                {"Price", FieldType::Bcd, 2},
                {"Notes", FieldType::Memo, 30},
                {"Straße", FieldType::Date, 4}};
    EXPECT_EQ(s.recordSize(), 4 + 20 + 17 + 30 + 4);
    // Each offset is the sum of the widths before it: Price starts at 4 + 20 = 24, and Notes at 24
    // + 17 = 41.
    EXPECT_EQ(s.offsets(), (std::vector<int>{0, 4, 24, 41, 71}));
    EXPECT_EQ(s.indexOf("price"), 2);
    EXPECT_EQ(s.indexOf("NOTES"), 3);
    EXPECT_EQ(s.indexOf("STRAßE"), 4);
    EXPECT_EQ(s.indexOf("STRASSE"), -1);  // only ASCII letters fold
    EXPECT_EQ(s.indexOf("Pric"), -1);
    EXPECT_EQ(s.indexOf(""), -1);
    EXPECT_EQ(Schema{}.recordSize(), 0);
}

}  // namespace
