// Field codecs: record bytes <-> values, checked against hand-worked byte patterns and
// against pxlib's own field functions.
#include <gtest/gtest.h>
// paradox.h has no C++ guard.
extern "C" {
#include <paradox.h>
}

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/format/codec.h"
#include "engine/text/codepage.h"

using namespace pdx;

namespace {

using Raw = std::vector<uint8_t>;

// Hex bytes separated by spaces; a token "XX.." repeats XX until the rest fills `width`.
Raw raw(const std::string& text, int width) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string t; in >> t;) tokens.push_back(t);
    Raw out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(std::stoi(tokens[i].substr(0, 2), nullptr, 16));
        if (tokens[i].size() > 2) {
            size_t rest = tokens.size() - i - 1;
            while (out.size() + rest < size_t(width)) out.push_back(b);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

std::string hexOf(const Raw& r) {
    std::string s;
    char buf[4];
    for (uint8_t b : r) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

Field field(FieldType type, int sizeByte = 0, const char* name = "F") {
    return Field{name, type, static_cast<uint8_t>(sizeByte)};
}

const text::Codec& codec(int codePage = 1252) {
    static std::map<int, std::unique_ptr<text::Codec>> cache;
    auto& c = cache[codePage];
    if (!c) c = std::make_unique<text::Codec>(codePage);
    return *c;
}

Raw encode(const Field& f, const Value& v, int codePage = 1252) {
    Raw out(size_t(f.width()), 0xAA);
    encodeField(f, v, out.data(), codec(codePage));
    return out;
}

Value decode(const Field& f, const Raw& r, int codePage = 1252) {
    return decodeField(f, r.data(), codec(codePage));
}

struct Case {
    const char* label;
    Field field;
    const char* bytes;
    Value value;
    int codePage = 1252;
};

// Both directions hold: the value encodes to exactly these bytes and they decode back.
const Case kRoundTrips[] = {
    {"alpha text", field(FieldType::Alpha, 8), "43 61 66 E9 00..", std::string("Caf\xC3\xA9")},
    {"alpha filling the field", field(FieldType::Alpha, 3), "41 42 43", std::string("ABC")},
    {"alpha NULL", field(FieldType::Alpha, 4), "00..", std::monostate{}},
    {"alpha 932", field(FieldType::Alpha, 6), "8C DA 8B 71 00 00", std::string("顧客"), 932},
    {"short 1", field(FieldType::Short), "80 01", int64_t(1)},
    {"short 0", field(FieldType::Short), "80 00", int64_t(0)},
    {"short -1", field(FieldType::Short), "7F FF", int64_t(-1)},
    {"short max", field(FieldType::Short), "FF FF", int64_t(32767)},
    {"short min", field(FieldType::Short), "00 01", int64_t(-32767)},
    {"short NULL", field(FieldType::Short), "00 00", std::monostate{}},
    {"long 1", field(FieldType::Long), "80 00 00 01", int64_t(1)},
    {"long -2", field(FieldType::Long), "7F FF FF FE", int64_t(-2)},
    {"long max", field(FieldType::Long), "FF FF FF FF", int64_t(INT32_MAX)},
    {"long min", field(FieldType::Long), "00 00 00 01", int64_t(-INT32_MAX)},
    {"long NULL", field(FieldType::Long), "00..", std::monostate{}},
    {"autoincrement", field(FieldType::AutoIncrement), "80 00 01 00", int64_t(256)},
    {"number 1.5", field(FieldType::Number), "BF F8 00..", 1.5},
    {"number -1.5", field(FieldType::Number), "40 07 FF..", -1.5},
    {"number zero", field(FieldType::Number), "80 00..", 0.0},
    {"number NULL", field(FieldType::Number), "00..", std::monostate{}},
    {"currency", field(FieldType::Currency), "C0 28 AE 14 7A E1 47 AE", 12.34},
    {"currency -inf", field(FieldType::Currency), "00 0F FF..", -INFINITY},
    {"logical true", field(FieldType::Logical), "81", true},
    {"logical false", field(FieldType::Logical), "80", false},
    {"logical NULL", field(FieldType::Logical), "00", std::monostate{}},
    {"date 1996-05-04", field(FieldType::Date), "80 0B 1E CF", Date{728783}},
    {"date 2020-02-01", field(FieldType::Date), "80 0B 40 B0", Date{737456}},
    {"date NULL", field(FieldType::Date), "00..", std::monostate{}},
    {"time 01:00:01", field(FieldType::Time), "80 36 F2 68", Time{3601000}},
    {"time midnight", field(FieldType::Time), "80 00 00 00", Time{0}},
    {"time NULL", field(FieldType::Time), "00..", std::monostate{}},
    {"timestamp", field(FieldType::Timestamp), "C2 CC F9 8A CB 19 34 00", Timestamp{63716202001000.0}},
    {"timestamp NULL", field(FieldType::Timestamp), "00..", std::monostate{}},
    {"bcd 1.23", field(FieldType::Bcd, 2), "C2 00.. 01 23", Decimal{"1.23"}},
    {"bcd -1.23", field(FieldType::Bcd, 2), "42 FF.. FE DC", Decimal{"-1.23"}},
    {"bcd zero", field(FieldType::Bcd, 2), "C2 00..", Decimal{"0.00"}},
    {"bcd no decimals", field(FieldType::Bcd, 0), "C0 00.. 04 20", Decimal{"420"}},
    {"bcd 32 decimals", field(FieldType::Bcd, 32), "E0 50 00..", Decimal{"0.50000000000000000000000000000000"}},
    {"bcd 32 integer digits", field(FieldType::Bcd, 0), "C0 12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12",
     Decimal{"12345678901234567890123456789012"}},
    {"bcd NULL", field(FieldType::Bcd, 2), "00..", std::monostate{}},
    {"bytes", field(FieldType::Bytes, 3), "01 00 02", Bytes{std::string("\x01\x00\x02", 3)}},
    {"bytes NULL", field(FieldType::Bytes, 3), "00..", std::monostate{}},
};

TEST(FieldCodec, EncodesAndDecodesKnownBytes) {
    for (const Case& c : kRoundTrips) {
        SCOPED_TRACE(c.label);
        Raw bytes = raw(c.bytes, c.field.width());
        EXPECT_EQ(hexOf(encode(c.field, c.value, c.codePage)), hexOf(bytes));
        EXPECT_EQ(decode(c.field, bytes, c.codePage), c.value);
    }
}

// Bytes that other writers produce but that this one never writes.
TEST(FieldCodec, DecodesForeignForms) {
    const Case cases[] = {
        {"bcd negative zero", field(FieldType::Bcd, 2), "42 FF..", Decimal{"0.00"}},
        {"bcd NULL with sign and decimals left over", field(FieldType::Bcd, 6), "06 00..", std::monostate{}},
        {"bcd byte 0 disagrees with the field's decimals", field(FieldType::Bcd, 2), "C3 00.. 01 23", Decimal{"1.23"}},
        {"bcd noise nibbles end the fraction", field(FieldType::Bcd, 32), "E0 12 34 5B 67 00..",
         Decimal{"0.12345000000000000000000000000000"}},
        {"bcd noise in a negative value", field(FieldType::Bcd, 4), "44 FF.. FE D1 FF", Decimal{"-1.2000"}},
        {"alpha stops at the first NUL", field(FieldType::Alpha, 5), "41 00 42 00 00", std::string("A")},
        {"bytes keep trailing zeros", field(FieldType::Bytes, 3), "61 00 00", Bytes{std::string("a\0\0", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode(c.field, raw(c.bytes, c.field.width())), c.value);
    }
}

TEST(FieldCodec, NegativeZeroIsAValueNotNull) {
    Field f = field(FieldType::Number);
    Value stored = decode(f, raw("7F FF..", 8));
    ASSERT_TRUE(std::holds_alternative<double>(stored));
    EXPECT_TRUE(std::signbit(std::get<double>(stored)));
    // Written back it becomes +0: one zero, one sort position.
    EXPECT_EQ(hexOf(encode(f, -0.0)), hexOf(raw("80 00..", 8)));
}

// Other value forms a field accepts, and the bytes they give.
TEST(FieldCodec, EncodesAcceptedForms) {
    const Case cases[] = {
        {"short from integral double", field(FieldType::Short), "80 07", 7.0},
        {"short from text", field(FieldType::Short), "7F FF", std::string("-1")},
        {"long from decimal text", field(FieldType::Long), "80 00 00 0C", std::string("12.0")},
        {"long from plus sign", field(FieldType::Long), "80 00 00 0C", std::string("+12")},
        {"number from integer", field(FieldType::Number), "C0 08 00..", int64_t(3)},
        {"number from text", field(FieldType::Number), "BF F8 00..", std::string("1.5")},
        {"currency from decimal", field(FieldType::Currency), "C0 00..", Decimal{"2.00"}},
        {"logical from 1", field(FieldType::Logical), "81", int64_t(1)},
        {"logical from 0", field(FieldType::Logical), "80", int64_t(0)},
        {"date from text", field(FieldType::Date), "80 0B 1E CF", std::string("1996-05-04")},
        {"time from text", field(FieldType::Time), "80 36 F2 68", std::string("01:00:01")},
        {"time with milliseconds", field(FieldType::Time), "80 36 F4 5C", std::string("01:00:01.5")},
        {"timestamp from text", field(FieldType::Timestamp), "C2 CC F9 8A CB 19 34 00",
         std::string("2020-02-01 01:00:01")},
        {"timestamp with T", field(FieldType::Timestamp), "C2 CC F9 8A CB 19 34 00",
         std::string("2020-02-01T01:00:01.000")},
        {"timestamp from bare date", field(FieldType::Timestamp), "C2 CC F9 8A AF A0 00 00", std::string("2020-02-01")},
        {"timestamp from date", field(FieldType::Timestamp), "C2 CC F9 8A AF A0 00 00", Date{737456}},
        {"bcd trailing zeros beyond decimals", field(FieldType::Bcd, 2), "C2 00.. 01 23", std::string("1.2300")},
        {"bcd from integer", field(FieldType::Bcd, 2), "42 FF.. FA FF", int64_t(-5)},
        {"bcd from double", field(FieldType::Bcd, 2), "C2 00.. 01 50", 1.5},
        {"bcd leading point", field(FieldType::Bcd, 2), "C2 00.. 50", std::string(".5")},
        {"bcd negative zero text", field(FieldType::Bcd, 2), "C2 00..", std::string("-0.00")},
        {"bcd leading zeros", field(FieldType::Bcd, 0), "C0 00.. 07", std::string("007")},
        {"empty alpha is NULL", field(FieldType::Alpha, 3), "00..", std::string()},
        {"bytes padded", field(FieldType::Bytes, 4), "61 62 00 00", Bytes{"ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hexOf(encode(c.field, c.value)), hexOf(raw(c.bytes, c.field.width())));
    }
}

struct Refusal {
    Field field;
    Value value;
    const char* reason;
    int codePage = 1252;
};

TEST(FieldCodec, RefusesValuesThatDoNotFitAndLeavesTheRecordAlone) {
    const Refusal cases[] = {
        {field(FieldType::Short, 0, "Qty"), int64_t(40000), "は範囲 -32767..32767 の外です"},
        {field(FieldType::Short), int64_t(-32768), "範囲"},
        {field(FieldType::Short), 1.5, "整数ではありません"},
        {field(FieldType::Short), std::string("abc"), "整数ではありません"},
        {field(FieldType::Short), true, "整数ではありません"},
        {field(FieldType::Long), int64_t(INT32_MIN), "範囲"},
        {field(FieldType::AutoIncrement), int64_t(1) << 31, "範囲"},
        {field(FieldType::Long), 1e300, "範囲"},
        {field(FieldType::Number), NAN, "非数"},
        {field(FieldType::Number), std::string("1.2.3"), "数値ではありません"},
        {field(FieldType::Number), Date{5}, "数値ではありません"},
        {field(FieldType::Date), std::string("2020-02-30"), "日付"},
        {field(FieldType::Date), std::string("2020-2-3"), "日付"},
        {field(FieldType::Date), Date{0}, "範囲"},
        {field(FieldType::Date), Date{3652060}, "範囲"},
        {field(FieldType::Time), Time{86400000}, "範囲"},
        {field(FieldType::Time), Time{-1}, "範囲"},
        {field(FieldType::Time), std::string("24:00:00"), "時刻"},
        {field(FieldType::Time), std::string("12:00"), "時刻"},
        {field(FieldType::Time), std::string("12:00:00.1234"), "時刻"},
        {field(FieldType::Timestamp), Timestamp{NAN}, "範囲"},
        {field(FieldType::Timestamp), Timestamp{0}, "範囲"},
        {field(FieldType::Timestamp), std::string("2020-02-01 25:00:00"), "日時"},
        {field(FieldType::Logical), int64_t(2), "論理値"},
        {field(FieldType::Logical), std::string("yes"), "論理値"},
        {field(FieldType::Alpha, 4, "Name"), std::string("Hello"),
         "コードページ 1252 で 5 バイトになり、フィールドの 4 バイトに入りません"},
        {field(FieldType::Alpha, 3), std::string("顧客"), "コードページ 932 で 4 バイト", 932},
        {field(FieldType::Alpha, 9), std::string("a\0b", 3), "NUL"},
        {field(FieldType::Alpha, 9), std::string("日本"), "コードページ 1252 にありません"},
        {field(FieldType::Alpha, 9), std::string("\xFF"), "正しい UTF-8 ではありません"},
        {field(FieldType::Alpha, 9), int64_t(5), "文字列ではありません"},
        {field(FieldType::Bcd, 2, "Price"), std::string("1.234"), "小数部が 2 桁を超えて"},
        {field(FieldType::Bcd, 2), std::string(31, '9'), "整数部が 30 桁を超えて"},
        {field(FieldType::Bcd, 2), std::string("1e5"), "10 進数ではありません"},
        {field(FieldType::Bcd, 2), std::string("-"), "10 進数ではありません"},
        {field(FieldType::Bcd, 2), NAN, "10 進数ではありません"},
        {field(FieldType::Bytes, 2), Bytes{"abc"}, "は 3 バイトあり、フィールドの 2 バイトに入りません"},
        {field(FieldType::Bytes, 2), std::string("ab"), "バイト列ではありません"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(describeValue(c.value) + " into " + fieldTypeName(c.field.type));
        Raw record(size_t(c.field.width()), 0xAA);
        try {
            encodeField(c.field, c.value, record.data(), codec(c.codePage));
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            std::string message = e.what();
            std::string label = "フィールド「" + c.field.name + "」(" + fieldTypeName(c.field.type) + ")";
            EXPECT_NE(message.find(label), std::string::npos) << message;
            EXPECT_NE(message.find(describeValue(c.value)), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        EXPECT_EQ(record, Raw(size_t(c.field.width()), 0xAA));
    }
}

TEST(FieldCodec, NamesTheFieldInAnOutOfRangeMessage) {
    Raw record(2, 0);
    try {
        encodeField(field(FieldType::Short, 0, "Qty"), int64_t(40000), record.data(), codec());
        FAIL() << "accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "フィールド「Qty」(Short): 値 40000 は範囲 -32767..32767 の外です");
    }
}

TEST(FieldCodec, RejectsBytesThatAreNotAValue) {
    const struct {
        Field field;
        const char* bytes;
        int codePage;
    } cases[] = {
        {field(FieldType::Logical, 0, "Paid"), "42", 1252},
        {field(FieldType::Bcd, 2, "Paid"), "C2 0A 00..", 1252},
        {field(FieldType::Alpha, 2, "Paid"), "81 00", 1252},  // 0x81 is unassigned in 1252
        {field(FieldType::Alpha, 2, "Paid"), "41 82", 932},   // lead byte without its trail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            decode(c.field, raw(c.bytes, c.field.width()), c.codePage);
            ADD_FAILURE() << "decoded";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("フィールド「Paid」"), std::string::npos) << e.what();
        }
    }
}

TEST(FieldCodec, BlobFieldsAreNotValueFields) {
    Field memo = field(FieldType::Memo, 20);
    Raw record(20, 0);
    EXPECT_THROW(decodeField(memo, record.data(), codec()), Error);
    EXPECT_THROW(encodeField(memo, std::string("x"), record.data(), codec()), Error);
}

// Raw bytes compare like the values (what keeps index order), and every value reads back.
TEST(FieldCodec, IntegerBytesSortLikeValuesAndRoundTrip) {
    Field f = field(FieldType::Short);
    Raw previous;
    for (int64_t v = -32767; v <= 32767; ++v) {
        Raw bytes = encode(f, v);
        ASSERT_EQ(decode(f, bytes), Value(v));
        if (!previous.empty()) {
            ASSERT_LT(previous, bytes) << v;
        }
        previous = bytes;
    }
}

TEST(FieldCodec, DoubleBytesSortLikeValuesAndRoundTrip) {
    const double values[] = {-INFINITY,          -1e308, -12.5,   -1.0, -5e-324, 0.0, 5e-324, 1e-300, 0.1, 1.0, 12.5,
                             9007199254740993.0, 1e308,  INFINITY};
    Field f = field(FieldType::Number);
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        Raw bytes = encode(f, values[i]);
        EXPECT_EQ(decode(f, bytes), Value(values[i]));
        if (i > 0) {
            EXPECT_LT(encode(f, values[i - 1]), bytes);
        }
    }
}

TEST(FieldCodec, BcdRoundTripsItsText) {
    const struct {
        int decimals;
        const char* text;
    } cases[] = {
        {2, "-99999999999999999999999999999.99"},
        {2, "0.01"},
        {2, "-0.01"},
        {0, "1"},
        {0, "-99999999999999999999999999999999"},
        {5, "3.14159"},
        {32, "-0.99999999999999999999999999999999"},
        {31, "9.0000000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Field f = field(FieldType::Bcd, c.decimals);
        EXPECT_EQ(decode(f, encode(f, Decimal{c.text})), Value(Decimal{c.text}));
    }
}

// ---------------------------------------------------------------------------------------
// pxlib as a second opinion on the number encodings

struct Pxlib {
    pxdoc_t* doc = PX_new();
    ~Pxlib() { PX_delete(doc); }
};

TEST(FieldCodecPxlib, NumbersMatchPxlibInBothDirections) {
    Pxlib px;
    const double doubles[] = {0.0, -0.0, 1.0, -1.0, 12.34, -12.34, 1e-300, -1e300, 63716202001000.0};
    for (double d : doubles) {
        SCOPED_TRACE(d);
        Raw theirs(8, 0);
        PX_put_data_double(px.doc, reinterpret_cast<char*>(theirs.data()), 8, d);
        Raw ours = encode(field(FieldType::Number), d);
        EXPECT_EQ(hexOf(ours), hexOf(theirs));
        double back = 99;
        EXPECT_EQ(PX_get_data_double(px.doc, reinterpret_cast<char*>(ours.data()), 8, &back), 1);
        EXPECT_EQ(back, d);
    }
    const int longs[] = {0, 1, -1, 256, -256, INT32_MAX, -INT32_MAX, 737456};
    for (int v : longs) {
        SCOPED_TRACE(v);
        Raw theirs(4, 0);
        PX_put_data_long(px.doc, reinterpret_cast<char*>(theirs.data()), 4, v);
        Raw ours = encode(field(FieldType::Long), int64_t(v));
        EXPECT_EQ(hexOf(ours), hexOf(theirs));
        long back = 99;
        PX_get_data_long(px.doc, reinterpret_cast<char*>(ours.data()), 4, &back);
        EXPECT_EQ(back, v);
    }
    const short shorts[] = {0, 1, -1, 255, -256, 32767, -32767};
    for (short v : shorts) {
        SCOPED_TRACE(v);
        Raw theirs(2, 0);
        PX_put_data_short(px.doc, reinterpret_cast<char*>(theirs.data()), 2, v);
        Raw ours = encode(field(FieldType::Short), int64_t(v));
        EXPECT_EQ(hexOf(ours), hexOf(theirs));
        short back = 99;
        PX_get_data_short(px.doc, reinterpret_cast<char*>(ours.data()), 2, &back);
        EXPECT_EQ(back, v);
    }
}

// pxlib loses the value of a BCD with no decimals, so only fields with decimals are compared.
TEST(FieldCodecPxlib, BcdMatchesPxlibInBothDirections) {
    Pxlib px;
    const struct {
        int decimals;
        const char* text;
    } cases[] = {
        {2, "1.23"},     {2, "-1.23"}, {4, "-0.5000"},
        {1, "123456.7"}, {2, "0.00"},  {32, "0.12500000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Field f = field(FieldType::Bcd, c.decimals);
        Raw theirs(17, 0);
        std::string text = c.text;
        PX_put_data_bcd(px.doc, reinterpret_cast<char*>(theirs.data()), c.decimals, text.data());
        Raw ours = encode(f, Decimal{c.text});
        EXPECT_EQ(hexOf(ours), hexOf(theirs));
        char* back = nullptr;
        ASSERT_EQ(PX_get_data_bcd(px.doc, ours.data(), c.decimals, &back), 1);
        EXPECT_STREQ(back, c.text);
        px.doc->free(px.doc, back);
    }
}

// ---------------------------------------------------------------------------------------
// Blob leaders

TEST(BlobLeader, ReadsAndWritesTheTail) {
    Field memo = field(FieldType::Memo, 15);  // 5 leader bytes + 10
    Raw bytes = raw("61 62 00 00 00 FF 30 00 00 0A 00 00 00 02 00", 15);
    BlobLeader b = decodeBlobLeader(memo, bytes.data());
    EXPECT_EQ(b.inlineBytes, std::string_view("ab\0\0\0", 5));
    EXPECT_EQ(b.offset, 0x3000u);
    EXPECT_EQ(b.index, 0xFF);
    EXPECT_EQ(b.length, 10u);
    EXPECT_EQ(b.modNumber, 2);
    EXPECT_FALSE(b.isInline());
    EXPECT_FALSE(b.isNull());

    Raw written(15, 0xAA);
    encodeBlobLeader(memo, "ab", 0x3000, 0xFF, 10, 2, written.data());
    EXPECT_EQ(hexOf(written), hexOf(bytes));
}

TEST(BlobLeader, SlotIndexAndOffsetShareAWord) {
    Field graphic = field(FieldType::Graphic, 10);  // no leader bytes at all
    Raw written(10, 0);
    encodeBlobLeader(graphic, "ignored", 0x12345000, 0x3E, 70000, 0xBEEF, written.data());
    EXPECT_EQ(hexOf(written), hexOf(raw("3E 50 34 12 70 11 01 00 EF BE", 10)));
    BlobLeader b = decodeBlobLeader(graphic, written.data());
    EXPECT_EQ(b.offset, 0x12345000u);
    EXPECT_EQ(b.index, 0x3E);
    EXPECT_EQ(b.length, 70000u);
    EXPECT_TRUE(b.inlineBytes.empty());
}

TEST(BlobLeader, ShortValuesLiveInTheRecord) {
    Field memo = field(FieldType::Memo, 20);
    Raw written(20, 0xAA);
    encodeBlobLeader(memo, "hello", 0, 0, 5, 0, written.data());
    BlobLeader b = decodeBlobLeader(memo, written.data());
    EXPECT_TRUE(b.isInline());
    EXPECT_EQ(b.inlineBytes.substr(0, b.length), "hello");
    EXPECT_EQ(b.inlineBytes.substr(5), std::string(5, '\0'));

    encodeBlobLeader(memo, "", 0, 0, 0, 0, written.data());
    EXPECT_TRUE(decodeBlobLeader(memo, written.data()).isNull());
}

TEST(BlobLeader, RefusesAnOffsetThatWouldHideTheIndex) {
    Raw written(10, 0xAA);
    EXPECT_THROW(encodeBlobLeader(field(FieldType::Binary, 10), "", 0x1001, 0xFF, 5000, 1, written.data()), Error);
    EXPECT_EQ(written, Raw(10, 0xAA));
}

TEST(DescribeValue, ShowsEachKind) {
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        {std::monostate{}, "NULL"},
        {true, "true"},
        {int64_t(-12), "-12"},
        {2.5, "2.5"},
        {std::string("it's"), "'it''s'"},
        {std::string("a\0b\n", 4), "'a\\x00b\\x0A'"},
        {Decimal{"1.20"}, "1.20"},
        {Date{737456}, "2020-02-01"},
        {Time{3601000}, "01:00:01"},
        {Timestamp{63716202001000.0}, "2020-02-01 01:00:01"},
        {Bytes{std::string("\x01\xAB", 2)}, "x'01ab'"},
        {Bytes{std::string(40, '\0')},
         "x'0000000000000000000000000000000000000000000000000000000000000000...' (40 バイト)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeValue(c.value), c.text);
}

}  // namespace
