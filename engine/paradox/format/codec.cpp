/*
 * Converts one record field between its stored bytes and a Value. Reading goes through
 * decodeField, which first handles the types with a NULL rule of their own and then takes an
 * all-zero field as NULL. Writing goes through encodeField: a helper turns the Value into the form
 * the type stores, the encoder checks its range, and the bytes reach the record from a scratch
 * buffer once they are complete. Blob fields take a separate path through the two leader
 * functions. Bad stored bytes raise FormatError, and values that do not fit raise ValueError.
 */
#include "engine/paradox/format/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/text/codepage.h"
#include "engine/time_units.h"

namespace pdx {
namespace {

// The digits fill bytes 1 to 16 of the field, two to a byte, after the sign and scale in byte 0.
constexpr int kBcdDigits = 32;
// Shared by encodeDate and encodeTimestamp, so both stop at the same calendar day.
const int32_t kLastDay = daysFromCivil(9999, 12, 31);

// ---------------------------------------------------------------------------------------
// Messages

std::string fieldLabel(const Field& f) {
    return "フィールド「" + f.name + "」(" + fieldTypeName(f.type) + ")";
}

// Because this never returns, callers can dereference an optional right after the check that calls
// it.
[[noreturn]] void refuse(const Field& f, const Value& v, const std::string& why) {
    throw ValueError(fieldLabel(f) + ": 値 " + describeValue(v) + " " + why);
}

// The counterpart of refuse for bytes already stored: FormatError instead of ValueError.
[[noreturn]] void malformed(const Field& f, const std::string& why) {
    throw FormatError(fieldLabel(f) + ": " + why);
}

// ---------------------------------------------------------------------------------------
// Raw byte patterns

bool allZero(const uint8_t* p, int n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

uint64_t readBe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards and drops whatever lies above n bytes. encodeInt relies on
// that when it passes a sign-extended negative number.
void writeBe(uint8_t* p, int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Signed integer of n bytes with the top bit flipped.
int64_t decodeInt(const uint8_t* p, int n) {
    // Un-flipping the top bit and sign-extending is the same as subtracting it (n <= 4).
    return static_cast<int64_t>(readBe(p, n)) - (int64_t(1) << (8 * n - 1));
}

// In two bytes, 1 becomes 80 01, 0 becomes 80 00 and -1 becomes 7F FF, so the bytes compare in
// numeric order and zero stays distinct from NULL.
void encodeInt(uint8_t* p, int n, int64_t v) {
    writeBe(p, n, static_cast<uint64_t>(v) ^ (uint64_t(1) << (8 * n - 1)));
}

// A set top bit marks a non-negative number and is simply cleared; otherwise all 64 bits were
// inverted. BF F0 00.. reads as 1.0, and 40 0F FF.. as -1.0.
double decodeDouble(const uint8_t* p) {
    uint64_t raw = readBe(p, 8);
    raw = (raw & (uint64_t(1) << 63)) ? raw & ~(uint64_t(1) << 63) : ~raw;
    return std::bit_cast<double>(raw);
}

// Inverting every bit of a negative number makes larger magnitudes sort lower. No result is eight
// zero bytes, so a stored number cannot be mistaken for NULL.
void encodeDouble(uint8_t* p, double v) {
    uint64_t raw = std::bit_cast<uint64_t>(v);
    // -0.0 is not below zero, so it is stored as +0.0: one zero, one key, as pxlib writes it.
    raw = v < 0 ? ~raw : raw | (uint64_t(1) << 63);
    writeBe(p, 8, raw);
}

// ---------------------------------------------------------------------------------------
// Text forms

std::optional<double> parseDouble(std::string_view s) {
    // from_chars does not accept a leading '+', so the text goes through withoutPlus first.
    s = withoutPlus(s);
    double d;
    auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text has to be used up: "12abc" gives nothing, and neither does "1e999", which is
    // out of range for a double.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return d;
}

std::optional<int64_t> integralDouble(double d) {
    // Infinity equals its own truncation, so it needs the separate finite test. 12.0 passes and
    // 12.5 does not.
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // Converting past 2^63 is undefined; saturating keeps such values out of range for every
    // integer field, which are all narrower.
    constexpr double kTwo63 = 9223372036854775808.0;
    // INT64_MAX has no exact double and would round up to 2^63, hence >= here. -2^63 is exact and
    // still converts, hence < on the next line.
    if (d >= kTwo63) return INT64_MAX;
    if (d < -kTwo63) return INT64_MIN;
    return static_cast<int64_t>(d);
}

std::optional<int64_t> parseInteger(std::string_view s) {
    s = withoutPlus(s);
    int64_t i;
    auto res = std::from_chars(s.data(), s.data() + s.size(), i);
    // The exact parse comes first because a detour through double would round integers above 2^53.
    // Text too large for int64_t falls through and saturates: "99999999999999999999" becomes
    // INT64_MAX, which checkRange then refuses.
    if (res.ec == std::errc() && res.ptr == s.data() + s.size() && !s.empty()) return i;
    auto d = parseDouble(s);  // "12.0", "1e3"
    return d ? integralDouble(*d) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Value -> the form a type stores

std::optional<int64_t> asInteger(const Value& v) {
    // Like the helpers below, this returns nullopt for a kind of Value the type does not take, and
    // the encoder turns that into a ValueError. A bool is not taken as a number.
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return integralDouble(*d);
    if (auto s = std::get_if<std::string>(&v)) return parseInteger(*s);
    if (auto d = std::get_if<Decimal>(&v)) return parseInteger(d->text);
    return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded to the nearest double here.
std::optional<double> asDouble(const Value& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<int64_t>(&v)) return double(*i);
    if (auto s = std::get_if<std::string>(&v)) return parseDouble(*s);
    if (auto d = std::get_if<Decimal>(&v)) return parseDouble(d->text);
    return std::nullopt;
}

// A Timestamp gives nullopt, so its time of day is not dropped silently.
std::optional<int64_t> asDays(const Value& v) {
    if (auto d = std::get_if<Date>(&v)) return d->days;
    if (auto s = std::get_if<std::string>(&v)) {
        if (auto d = parseDate(*s)) return d->days;
    }
    return std::nullopt;
}

std::optional<int64_t> asTimeMs(const Value& v) {
    if (auto t = std::get_if<Time>(&v)) return t->ms;
    if (auto s = std::get_if<std::string>(&v)) {
        if (auto t = parseTime(*s)) return t->ms;
    }
    return std::nullopt;
}

std::optional<double> asTimestampMs(const Value& v) {
    if (auto t = std::get_if<Timestamp>(&v)) return t->ms;
    // A date becomes midnight of that day. The widening to 64 bits comes before the multiplication
    // because the milliseconds of present-day dates far exceed 32 bits.
    if (auto d = std::get_if<Date>(&v)) return double(int64_t(d->days) * kMsPerDay);
    if (auto s = std::get_if<std::string>(&v)) {
        if (auto t = parseTimestamp(*s)) return t->ms;
    }
    return std::nullopt;
}

std::optional<bool> asLogical(const Value& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    // The integers 0 and 1 stand for false and true; 2 gives nullopt, and so does text such as
    // "true".
    if (auto i = std::get_if<int64_t>(&v); i && (*i == 0 || *i == 1)) return *i == 1;
    return std::nullopt;
}

std::optional<std::string> asDecimalText(const Value& v) {
    if (auto d = std::get_if<Decimal>(&v)) return d->text;
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v); d && std::isfinite(*d)) {
        // Fixed notation: the shortest digits that read back as the same double, no exponent.
        char buf[400];
        // The largest double has 309 digits before the point and the smallest needs 324 after it,
        // so 400 characters hold either with its sign.
        auto res = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// BCD

// 32 nibbles after byte 0, most significant first; negative values store 0xF - digit.
int bcdNibble(const uint8_t* p, int i, bool negative) {
    // Even positions are the high half of a byte: digit 3 is the low half of p[2]. In a negative
    // value a stored 0xA stands for 5.
    uint8_t b = p[1 + i / 2];
    int nibble = i % 2 == 0 ? b >> 4 : b & 0x0F;
    return negative ? 0xF - nibble : nibble;
}

// With two decimals, 12.50 has C2 in byte 0, then 30 whole digits ending in 12, then the digits
// 50. The result keeps the field's full scale, "12.50" rather than "12.5".
Value decodeBcd(const Field& f, const uint8_t* p) {
    // Bit 6 of byte 0 marks a value; writers leave the rest of a NULL as they please
    // (BDE was seen storing 06 00..00, which would otherwise read as a digit-less negative).
    if ((p[0] & 0x40) == 0) return std::monostate{};
    int decimals = f.decimals();  // byte 0 repeats it; the field's own count is the one we trust
    // A larger count would make intDigits negative, and the fraction loop would then start at a
    // negative digit position.
    if (decimals > kBcdDigits)
        malformed(f, "BCD のフィールドに小数部が " + std::to_string(decimals) + " 桁あります（32 桁まで）");
    bool negative = (p[0] & 0x80) == 0;
    int intDigits = kBcdDigits - decimals;
    std::string whole, fraction;
    for (int i = 0; i < intDigits; ++i) {
        int d = bcdNibble(p, i, negative);
        if (d > 9) malformed(f, "BCD の値に 0 から 9 でない桁があります");
        // Leading zeros are skipped, so a value below 1 leaves this empty and the text gets a
        // single "0" below.
        if (d != 0 || !whole.empty()) whole += char('0' + d);
    }
    // Wide-decimal columns written from a double carry non-decimal nibbles past the ~18
    // digits a double holds. They are noise, not data: the fraction ends at the first one.
    bool noise = false;
    for (int i = intDigits; i < kBcdDigits; ++i) {
        int d = bcdNibble(p, i, negative);
        // Once set, this stays set: the nibbles 1, 2, B, 5 give "1200", not "1205".
        noise = noise || d > 9;
        fraction += noise ? '0' : char('0' + d);
    }
    // A zero stored with the negative sign is shown without a minus.
    bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;
    std::string text = (negative && !zero ? "-" : "") + (whole.empty() ? "0" : whole);
    if (decimals > 0) text += "." + fraction;
    return Decimal{text};
}

struct DecimalParts {
    bool negative = false;
    std::string whole;     // no leading zeros
    std::string fraction;  // as written
};

// "-007.50" splits into negative, "7" and "50". Both ".5" and "5." are accepted; a lone ".", an
// empty text and an exponent as in "1e3" are not.
std::optional<DecimalParts> splitDecimal(std::string_view s) {
    DecimalParts parts;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        parts.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
    auto isDigits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!isDigits(whole) || !isDigits(fraction)) return std::nullopt;
    // For a text of zeros the search returns npos, which min caps at the length, so "000" leaves
    // an empty whole part.
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    parts.whole = whole;
    parts.fraction = fraction;
    return parts;
}

void encodeBcd(const Field& f, const Value& v, uint8_t* out) {
    int decimals = f.decimals();
    if (decimals > kBcdDigits) refuse(f, v, "は保存できません: フィールドの小数部が 32 桁を超えています");
    auto text = asDecimalText(v);
    auto parts = text ? splitDecimal(*text) : std::nullopt;
    if (!parts) refuse(f, v, "は 10 進数ではありません");
    std::string& frac = parts->fraction;
    // Surplus decimals pass only when they are zeros: with two decimals, 1.500 is stored as 1.50
    // and 1.505 is refused rather than rounded.
    if (frac.size() > size_t(decimals)) {
        if (frac.find_first_not_of('0', decimals) != std::string::npos)
            refuse(f, v, "は小数部が " + std::to_string(decimals) + " 桁を超えています");
        frac.resize(decimals);
    }
    frac.resize(decimals, '0');
    int intDigits = kBcdDigits - decimals;
    // This has to come before the padding below, whose unsigned subtraction would wrap around for
    // a whole part that is too long.
    if (parts->whole.size() > size_t(intDigits))
        refuse(f, v, "は整数部が " + std::to_string(intDigits) + " 桁を超えています");
    std::string digits = std::string(intDigits - parts->whole.size(), '0') + parts->whole + frac;
    // The sign is decided from the final digits, so "-0.00" is stored as plain zero.
    bool negative = parts->negative && digits.find_first_not_of('0') != std::string::npos;
    // With two decimals, byte 0 is C2 for a positive value and 42 for a negative one. The count is
    // at most 32 (0x20), so it stays clear of the two flag bits.
    out[0] = static_cast<uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
    for (int i = 0; i < kBcdDigits; ++i) {
        int d = digits[i] - '0';
        if (negative) d = 0xF - d;
        uint8_t& b = out[1 + i / 2];
        // The high half assigns the byte and the low half is then ORed in, so the digits must be
        // written in order. The digits 12 of a negative value become ED.
        b = i % 2 == 0 ? static_cast<uint8_t>(d << 4) : static_cast<uint8_t>(b | d);
    }
}

// ---------------------------------------------------------------------------------------
// Decoding by type

Value decodeAlpha(const Field& f, const uint8_t* p, const text::Codec& codec) {
    const char* s = reinterpret_cast<const char*>(p);
    // Text that fills the field has no terminator, so the search ends at the width. Empty text and
    // NULL share the same bytes and both read as NULL.
    size_t len = std::find(s, s + f.width(), '\0') - s;
    if (len == 0) return std::monostate{};
    try {
        return codec.toUtf8(std::string_view(s, len));
    } catch (const FormatError& e) {
        malformed(f, e.what());
    }
}

// False has a byte of its own, 0x80, which leaves 0 free to mean NULL.
Value decodeLogical(const Field& f, uint8_t b) {
    if (b == 0) return std::monostate{};
    if (b == 0x80 || b == 0x81) return b == 0x81;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    malformed(f, std::string("論理値のバイト ") + hex + " は偽 (0x80) でも真 (0x81) でもありません");
}

// ---------------------------------------------------------------------------------------
// Encoding by type; each writes f.width() bytes into a zeroed buffer.

void checkRange(const Field& f, const Value& v, int64_t x, int64_t lo, int64_t hi) {
    if (x < lo || x > hi) refuse(f, v, "は範囲 " + std::to_string(lo) + ".." + std::to_string(hi) + " の外です");
}

// Serves the 2-byte and 4-byte types alike. A saturated value is caught by the same limit: 1e30
// for a Long arrives as INT64_MAX and is refused.
void encodeInteger(const Field& f, const Value& v, uint8_t* out) {
    auto x = asInteger(v);
    if (!x) refuse(f, v, "は整数ではありません");
    // The most negative value would flip to all zeros, which reads back as NULL.
    int64_t limit = f.width() == 2 ? 32767 : 2147483647;
    checkRange(f, v, *x, -limit, limit);
    encodeInt(out, f.width(), *x);
}

void encodeNumber(const Field& f, const Value& v, uint8_t* out) {
    auto x = asDouble(v);
    if (!x) refuse(f, v, "は数値ではありません");
    // NaN can arrive as a double or as the text "nan", which from_chars accepts. It has no place
    // in the numeric order that the stored bytes follow.
    if (std::isnan(*x)) refuse(f, v, "は保存できません（非数 NaN です）");
    encodeDouble(out, *x);
}

void encodeDate(const Field& f, const Value& v, uint8_t* out) {
    auto days = asDays(v);
    if (!days) refuse(f, v, "は日付 (YYYY-MM-DD) ではありません");
    // Day 1 is 0001-01-01. The upper bound also keeps the number well within the four bytes
    // written next.
    if (*days < 1 || *days > kLastDay) refuse(f, v, "は範囲 0001-01-01..9999-12-31 の外です");
    encodeInt(out, 4, *days);
}

void encodeTime(const Field& f, const Value& v, uint8_t* out) {
    auto ms = asTimeMs(v);
    if (!ms) refuse(f, v, "は時刻 (HH:MM:SS[.mmm]) ではありません");
    // The end is exclusive, so 24:00:00 is refused. Midnight is 0 and is stored as 80 00 00 00,
    // which is not NULL.
    if (*ms < 0 || *ms >= kMsPerDay) refuse(f, v, "は範囲 00:00:00..23:59:59.999 の外です");
    encodeInt(out, 4, *ms);
}

void encodeTimestamp(const Field& f, const Value& v, uint8_t* out) {
    auto ms = asTimestampMs(v);
    if (!ms) refuse(f, v, "は日時 (YYYY-MM-DD[ HH:MM:SS[.mmm]]) ではありません");
    // Written as a negated "inside the range" so that NaN, which fails every comparison, is
    // refused too. Days count from 1, so the lowest value is one full day of milliseconds; the
    // upper bound is the start of the day after kLastDay, which lets 23:59:59.999 through.
    if (!(*ms >= double(kMsPerDay) && *ms < double((int64_t(kLastDay) + 1) * kMsPerDay)))
        refuse(f, v, "は範囲 0001-01-01..9999-12-31 23:59:59.999 の外です");
    encodeDouble(out, *ms);
}

void encodeLogical(const Field& f, const Value& v, uint8_t* out) {
    auto b = asLogical(v);
    if (!b) refuse(f, v, "は論理値 (true か false) ではありません");
    out[0] = *b ? 0x81 : 0x80;
}

void encodeAlpha(const Field& f, const Value& v, uint8_t* out, const text::Codec& codec) {
    const auto* s = std::get_if<std::string>(&v);
    if (!s) refuse(f, v, "は文字列ではありません");
    // decodeAlpha stops at the first NUL, so anything after it would be lost on reading.
    if (s->find('\0') != std::string::npos) refuse(f, v, "には NUL 文字が含まれています");
    std::string bytes;
    try {
        // The width is a count of bytes in the table's code page, so the length is measured after
        // this conversion: ten double-byte characters need 20 bytes.
        bytes = codec.fromUtf8(*s);
    } catch (const ValueError& e) {
        refuse(f, v, std::string("は保存できません: ") + e.what());
    }
    // Cutting the text to fit would lose data (and could split a double-byte character).
    if (bytes.size() > size_t(f.width()))
        refuse(f, v,
               "はコードページ " + std::to_string(codec.codePage()) + " で " + std::to_string(bytes.size()) +
                   " バイトになり、フィールドの " + std::to_string(f.width()) + " バイトに入りません");
    // The rest of the field keeps the buffer's zeros as padding. An empty string writes nothing
    // and so reads back as NULL.
    std::memcpy(out, bytes.data(), bytes.size());
}

// Shorter data is padded with zeros and comes back at full width: 3 bytes in a 5-byte field read
// as 5. Data made only of zeros reads back as NULL.
void encodeBytes(const Field& f, const Value& v, uint8_t* out) {
    const auto* b = std::get_if<Bytes>(&v);
    if (!b) refuse(f, v, "はバイト列ではありません");
    if (b->data.size() > size_t(f.width()))
        refuse(f, v,
               "は " + std::to_string(b->data.size()) + " バイトあり、フィールドの " + std::to_string(f.width()) +
                   " バイトに入りません");
    std::memcpy(out, b->data.data(), b->data.size());
}

// A type added here also needs a case in decodeField. The default throws a plain Error because the
// field is at fault there, not the value.
void encodeTyped(const Field& f, const Value& v, uint8_t* out, const text::Codec& codec) {
    switch (f.type) {
        case FieldType::Alpha:
            return encodeAlpha(f, v, out, codec);
        case FieldType::Short:
        case FieldType::Long:
        case FieldType::AutoIncrement:
            return encodeInteger(f, v, out);
        case FieldType::Number:
        case FieldType::Currency:
            return encodeNumber(f, v, out);
        case FieldType::Date:
            return encodeDate(f, v, out);
        case FieldType::Time:
            return encodeTime(f, v, out);
        case FieldType::Timestamp:
            return encodeTimestamp(f, v, out);
        case FieldType::Logical:
            return encodeLogical(f, v, out);
        case FieldType::Bcd:
            return encodeBcd(f, v, out);
        case FieldType::Bytes:
            return encodeBytes(f, v, out);
        default:
            throw Error(fieldLabel(f) + ": 書き込めません（知らない型のフィールドです）");
    }
}

std::string hexBytes(std::string_view data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a negative char would give a negative index into
    // kDigits.
    for (unsigned char c : data) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

}  // namespace

BlobLeader decodeBlobLeader(const Field& f, const uint8_t* p) {
    int leader = f.leaderSize();
    if (leader < 0)
        malformed(f, "メモ・バイナリのフィールドには 10 バイト以上が必要ですが、" + std::to_string(f.sizeByte) +
                         " バイトです");
    BlobLeader b;
    // This is a view into the record, not a copy, so the leader must not outlive the buffer behind
    // `p`.
    b.inlineBytes = std::string_view(reinterpret_cast<const char*>(p), size_t(leader));
    const uint8_t* tail = p + leader;
    uint32_t where = le32(tail + blobtail::Address);
    // The word 0x00012005 splits into block offset 0x12000 and slot 5; 0x000120FF names a single
    // block at the same offset.
    b.offset = where & 0xFFFFFF00u;
    b.index = static_cast<uint8_t>(where & 0xFF);
    b.length = le32(tail + blobtail::Length);
    b.modNumber = le16(tail + blobtail::ModNumber);
    return b;
}

void encodeBlobLeader(const Field& f, std::string_view inlineBytes, uint32_t offset, uint8_t index, uint32_t length,
                      uint16_t modNumber, uint8_t* p) {
    // Both checks run before the first write, so a failure leaves `p` unchanged.
    int leader = f.leaderSize();
    if (leader < 0) throw Error(fieldLabel(f) + ": メモ・バイナリのフィールドには 10 バイト以上が必要です");
    // The low byte of the word holds the index, so a block offset must leave it free.
    if (offset & 0xFF)
        throw Error(fieldLabel(f) + ": 値の位置 " + std::to_string(offset) + " がブロックの境目にありません");
    // Bytes beyond the leader's size are not stored here, while `length` goes into the tail as
    // given, so it can exceed what the record holds.
    size_t copied = std::min(inlineBytes.size(), size_t(leader));
    std::memcpy(p, inlineBytes.data(), copied);
    std::memset(p + copied, 0, size_t(leader) - copied);
    uint8_t* tail = p + leader;
    putLe32(tail + blobtail::Address, offset | index);
    putLe32(tail + blobtail::Length, length);
    putLe16(tail + blobtail::ModNumber, modNumber);
}

Value decodeField(const Field& f, const uint8_t* p, const text::Codec& codec) {
    // These types do not follow the all-zero rule below. A NULL BCD may hold other non-zero bytes,
    // for example, and would slip past that test.
    switch (f.type) {
        case FieldType::Alpha:
            return decodeAlpha(f, p, codec);
        case FieldType::Logical:
            return decodeLogical(f, p[0]);
        case FieldType::Bcd:
            return decodeBcd(f, p);
        default:
            break;
    }
    if (isBlobType(f.type)) throw Error(fieldLabel(f) + ": メモ・バイナリのフィールドはその先頭部を通して読みます");
    // This must come before the integer types are decoded: four zero bytes would otherwise read as
    // -2147483648.
    if (allZero(p, f.width())) return std::monostate{};
    switch (f.type) {
        case FieldType::Short:
        case FieldType::Long:
        case FieldType::AutoIncrement:
            return decodeInt(p, f.width());
        case FieldType::Date:
            // Four bytes decode to the exact range of int32_t, so the cast loses nothing here or
            // for Time.
            return Date{static_cast<int32_t>(decodeInt(p, 4))};
        case FieldType::Time:
            return Time{static_cast<int32_t>(decodeInt(p, 4))};
        case FieldType::Number:
        case FieldType::Currency:
            return decodeDouble(p);
        case FieldType::Timestamp:
            return Timestamp{decodeDouble(p)};
        case FieldType::Bytes:
            // Trailing zeros may be data or padding; the stored bytes are returned as they are.
            return Bytes{std::string(reinterpret_cast<const char*>(p), size_t(f.width()))};
        default:
            malformed(f, "知らない型のフィールドです");
    }
}

void encodeField(const Field& f, const Value& v, uint8_t* p, const text::Codec& codec) {
    if (isBlobType(f.type)) throw Error(fieldLabel(f) + ": メモ・バイナリのフィールドはその先頭部を通して書きます");
    // The encoders count on these zeros for their padding. f.width() must not exceed the 256
    // bytes.
    std::array<uint8_t, 256> buf{};
    int width = f.width();
    // A NULL skips the encoder and leaves the field all zeros, which decodeField returns as NULL
    // for text, logical and BCD fields as well.
    if (!isNull(v)) encodeTyped(f, v, buf.data(), codec);
    // Only a complete encoding reaches the record.
    std::memcpy(p, buf.data(), size_t(width));
}

// A value of thousands of characters would bury the reason that follows it in a message: past
// kShownChars the text is cut (at a character's start) and its length given instead.
namespace {
constexpr size_t kShownChars = 200;

// Returns at most kShownChars characters and sets `characters` to the count for the whole text.
// With 250 characters, the cut falls where the 201st begins and the loop runs on to count all 250.
std::string shortened(const std::string& s, size_t& characters) {
    size_t cut = s.size();
    characters = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts characters, not
        // bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (characters == kShownChars) cut = i;
        ++characters;
    }
    return s.substr(0, cut);
}
}  // namespace

// std::visit needs a match for every kind of Value, so a kind added later needs its own overload
// here.
std::string describeValue(const Value& v) {
    struct Describe {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return formatDouble(d); }
        std::string operator()(const std::string& s) const {
            // Control characters are spelled out: a NUL would end the message early.
            size_t characters = 0;
            const std::string shown = shortened(s, characters);
            std::string out = "'";
            for (char c : shown) {
                // As a signed char, the bytes of non-ASCII UTF-8 text would be negative and would
                // be escaped as control characters.
                auto u = static_cast<unsigned char>(c);
                if (c == '\'') {
                    out += "''";
                } else if (u < 0x20 || u == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", u);
                    out += buf;
                } else {
                    out += c;
                }
            }
            // The shown part is shorter only when the text was cut, so the ellipsis and the count
            // appear just for long values.
            if (shown.size() < s.size()) return out + "...' (" + std::to_string(characters) + " 文字)";
            return out + "'";
        }
        std::string operator()(const Decimal& d) const {
            if (d.text.size() <= kShownChars) return d.text;
            return d.text.substr(0, kShownChars) + "... (" + std::to_string(d.text.size()) + " 桁)";
        }
        std::string operator()(Date d) const { return formatDate(d); }
        std::string operator()(Time t) const { return formatTime(t); }
        std::string operator()(Timestamp t) const { return formatTimestamp(t); }
        std::string operator()(const Bytes& b) const {
            constexpr size_t kShown = 32;
            // Up to 32 bytes, or 64 hex digits, are shown whole; longer data gets its first 32 and
            // its size.
            if (b.data.size() <= kShown) return "x'" + hexBytes(b.data) + "'";
            return "x'" + hexBytes(std::string_view(b.data).substr(0, kShown)) + "...' (" +
                   std::to_string(b.data.size()) + " バイト)";
        }
    };
    return std::visit(Describe{}, v);
}

}  // namespace pdx
