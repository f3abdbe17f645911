/*
 * Reads a table through pxlib into a PxTable of text cells that tests can compare with other
 * output. readWithPxlib opens the document, copies the header values and field descriptions, works
 * out where each field starts in a record, then passes the bytes of each field to fieldCell. That
 * function picks the pxlib getter by type code, formats the result and marks the cells where
 * pxlib's answer cannot be relied on. Alpha text has a second route through iconv for when pxlib
 * does not convert it. Messages from pxlib gather in the table and are added to the text of a
 * thrown error.
 */
#include "support/pxlib_reader.h"

#include <iconv.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/text/codepage.h"
#include "engine/time_units.h"

// paradox.h has no C++ guard.
extern "C" {
#include <paradox.h>
}

namespace pdxtest {
namespace {

// Day 1 of the Paradox date numbering (0001-01-01) is Julian day number 1721426.
constexpr long kSdnOfDayZero = 1721425;

// pxlib calls this with the pointer given to PX_new3, which must be a vector of strings that
// outlives the document.
void collectMessage(pxdoc_t*, int level, const char* msg, void* data) {
    auto* messages = static_cast<std::vector<std::string>*>(data);
    messages->push_back((level == PX_Warning ? "warning: " : "error: ") + std::string(msg ? msg : ""));
}

// Lets unique_ptr close and then delete the document on each way out of readWithPxlib, including a
// throw from fail.
struct DocDeleter {
    void operator()(pxdoc_t* doc) const {
        PX_close(doc);
        PX_delete(doc);
    }
};

// A value pxlib allocated with the document's allocator.
struct PxString {
    // The string has to go back to the allocator of the document it came from, so a PxString must
    // be destroyed before that document.
    pxdoc_t* doc;
    char* p = nullptr;
    ~PxString() {
        if (p) doc->free(doc, p);
    }
};

// Tells a stored NULL from a value by the raw bytes, independently of what pxlib reports.
bool allZero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

std::string shortestDouble(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale. It adds no terminating NUL, so the string is built up to res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

// Day 1 becomes 1721426 and prints as 0001-01-01. After the shift for year 0, pxlib's year -1
// prints as 0000 and its year -2 as -0001.
std::string dateText(long days) {
    int y = 0, m = 0, d = 0;
    PX_SdnToGregorian(days + kSdnOfDayZero, &y, &m, &d);
    // pxlib counts years before 1 without a year 0 (-1 is 1 BC); the dump text has a year 0.
    if (y < 0) ++y;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02d", y < 0 ? "-" : "", y < 0 ? -y : y, m, d);  // ISO 8601
    return buf;
}

// Expects a value that is not negative; callers deal with the sign or the day first. 3723004 gives
// 01:02:03.004, while 3723000 gives 01:02:03, as a zero fraction is left out. Hours are not
// wrapped at 24.
std::string clockText(long long ms) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    if (ms % 1000) std::snprintf(buf + n, sizeof buf - size_t(n), ".%03lld", ms % 1000);
    return buf;
}

std::string timestampText(double ms) {
    // Rounding comes before the split into day and time, so a value a fraction of a millisecond
    // before midnight moves to 00:00:00 of the next day and not to 24:00:00. floor, unlike
    // truncation, keeps the time of day from going negative for timestamps before day 0.
    double rounded = std::round(ms);
    double day = std::floor(rounded / double(pdx::kMsPerDay));
    long long msOfDay = static_cast<long long>(rounded - day * double(pdx::kMsPerDay));
    return dateText(static_cast<long>(day)) + " " + clockText(msOfDay);
}

// BCD digits above 9 are garbage some writers leave in the tail of wide fractions.
bool hasNonDecimalNibble(const char* p) {
    for (int i = 1; i < 17; ++i) {
        auto b = static_cast<uint8_t>(p[i]);
        // A clear top bit in byte 0 marks a negative number, whose digit bytes are stored
        // inverted: 0xED then stands for 0x12, the digits 1 and 2. Byte 0 itself is not checked
        // for digits, so the loop starts at 1.
        bool negative = !(static_cast<uint8_t>(p[0]) & 0x80);
        if (negative) b = static_cast<uint8_t>(~b);
        if ((b >> 4) > 9 || (b & 15) > 9) return true;
    }
    return false;
}

PxCell value(std::string text) {
    return {PxCell::Kind::Value, std::move(text)};
}
PxCell null() {
    return {PxCell::Kind::Null, ""};
}
PxCell unreliable(std::string why) {
    return {PxCell::Kind::Unreliable, std::move(why)};
}
PxCell misreadNull(const std::string& what) {
    return {PxCell::Kind::NullMisread, "pxlib 0.6.8 reports this NULL as " + what};
}

PxCell alphaCell(pxdoc_t* doc, char* p, const PxField& f, bool pxlibConverts, int codePage) {
    if (pxlibConverts) {
        PxString s{doc};
        // Zero means NULL and a positive result a converted string; a negative one falls through
        // to the conversion with iconv.
        int rc = PX_get_data_alpha(doc, p, f.size, &s.p);
        if (rc == 0) return null();
        if (rc > 0 && s.p) return value(s.p);
        // pxlib could not convert this value: fall back to the raw bytes below
    }
    if (p[0] == 0) return null();
    // A value that fills the field has no terminating NUL, so the length is bounded by the field
    // size.
    std::string raw(p, strnlen(p, size_t(f.size)));
    auto utf8 = iconvToUtf8(raw, codePage);
    if (!utf8) return unreliable("Alpha bytes are not text of code page " + std::to_string(codePage));
    return value(*utf8);
}

// The getters share one convention: negative is a failure, zero is NULL, positive is a value.
// Cases that break out of the switch still pass the check for all-zero bytes at the end, while
// those that return skip it. A new type whose NULL pxlib may report as a value should therefore
// set cell and break.
PxCell fieldCell(pxdoc_t* doc, char* p, const PxField& f, bool pxlibConverts, int codePage) {
    const int width = f.size;
    PxCell cell;
    switch (f.type) {
        case pxfAlpha:
            return alphaCell(doc, p, f, pxlibConverts, codePage);
        case pxfDate:
        case pxfLong:
        case pxfTime:
        case pxfAutoInc: {
            long v = 0;
            int rc = PX_get_data_long(doc, p, width, &v);
            if (rc < 0) return unreliable("PX_get_data_long failed");
            if (rc == 0) return null();
            if (f.type == pxfDate)
                cell = value(dateText(v));
            else if (f.type == pxfTime)
                cell = value(v < 0 ? "-" + clockText(-(long long)v) : clockText(v));
            else
                cell = value(std::to_string(v));
            break;
        }
        case pxfShort: {
            short v = 0;
            int rc = PX_get_data_short(doc, p, width, &v);
            if (rc < 0) return unreliable("PX_get_data_short failed");
            if (rc == 0) return null();
            cell = value(std::to_string(v));
            break;
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
            double v = 0;
            int rc = PX_get_data_double(doc, p, width, &v);
            if (rc < 0) return unreliable("PX_get_data_double failed");
            if (rc == 0) return null();
            cell = value(f.type == pxfTimestamp ? timestampText(v) : shortestDouble(v));
            break;
        }
        case pxfLogical: {
            char v = 0;
            int rc = PX_get_data_byte(doc, p, width, &v);
            if (rc < 0) return unreliable("PX_get_data_byte failed");
            if (rc == 0) return null();
            cell = value(v ? "true" : "false");
            break;
        }
        case pxfBCD: {
            PxString s{doc};
            int rc = PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(p), f.decimals, &s.p);
            if (rc < 0) return unreliable("PX_get_data_bcd failed");
            if (rc == 0 || !s.p) return null();
            // This has to come before the digit check: with byte 0 zero the number counts as
            // negative, zero bytes invert to 0xFF, and a NULL would be reported as bad digits.
            if (allZero(p, 17)) return misreadNull(s.p);
            if (hasNonDecimalNibble(p)) return unreliable(std::string("BCD digits above 9, pxlib prints ") + s.p);
            std::string t = s.p;
            if (!t.empty() && t.back() == '.') t.pop_back();  // pxlib writes "1." for no decimals
            cell = value(t);
            break;
        }
        case pxfBytes: {
            PxString s{doc};
            int rc = PX_get_data_bytes(doc, p, width, &s.p);
            if (rc < 0) return unreliable("PX_get_data_bytes failed");
            if (rc == 0) {
                // pxlib only looks at the first byte
                if (!allZero(p, width)) return unreliable("pxlib calls Bytes with a leading zero byte NULL");
                return null();
            }
            // The length comes from the field width because Bytes data may contain zero bytes,
            // where a C string would end early.
            cell = value(base64Encode(std::string(s.p, size_t(width))));
            break;
        }
        case pxfMemoBLOb:
        case pxfBLOb:
        case pxfFmtMemoBLOb:
        case pxfOLE:
        case pxfGraphic:
            return {PxCell::Kind::Blob, ""};
        default:
            return unreliable("type code " + std::to_string(f.type) + " unknown to this reader");
    }
    // 0.6.8 reports some NULLs as values (Long/Date/Time/AutoInc as -2147483648, N/$/@ as 0).
    if (allZero(p, width)) return misreadNull(cell.text);
    return cell;
}

}  // namespace

std::optional<std::string> iconvToUtf8(const std::string& bytes, int codePage) {
    std::string from = pdx::text::iconvName(codePage);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == iconv_t(-1)) return std::nullopt;
    // Four bytes for each input byte cover the longest UTF-8 character, with 16 to spare, so a
    // single iconv call is enough and no loop for a full buffer is needed.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = out.size();
    char* o = out.data();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // Input left over counts as a failure too, so a partly converted text is not returned.
    if (rc == size_t(-1) || inLeft) return std::nullopt;
    // outLeft is the unused part of the buffer; cutting it off leaves just the converted bytes.
    out.resize(out.size() - outLeft);
    return out;
}

std::string iconvFromUtf8(const std::string& utf8, int codePage) {
    std::string to = pdx::text::iconvName(codePage);
    iconv_t cd = iconv_open(to.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) throw std::runtime_error("iconv does not know " + to);
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Closed before the result is checked, so the descriptor is also released when the next line
    // throws.
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft) throw std::runtime_error("text cannot be converted to " + to + ": " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

// Collects bits in acc and emits a character for each six. Older bits may run off the top of acc,
// as only the lowest ones counted by bits are still needed. For "M" (77) the first character is 77
// >> 2 = 19, T; the two bits left are shifted up to 16, Q; padding makes it TQ==.
std::string base64Encode(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = acc << 8 | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += abc[(acc >> bits) & 63];
        }
    }
    if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

PxTable readWithPxlib(const std::filesystem::path& db, int fallbackCodePage, int step) {
    static std::once_flag booted;
    // pxlib's global setup runs once here, even when several threads read tables.
    std::call_once(booted, [] { PX_boot(); });

    PxTable t;
    // t is declared before doc and so is destroyed after it, which keeps the message vector alive
    // for anything pxlib reports while closing.
    std::unique_ptr<pxdoc_t, DocDeleter> doc(PX_new3(collectMessage, nullptr, nullptr, nullptr, &t.messages));
    if (!doc) throw std::runtime_error("PX_new3 failed");
    auto fail = [&](const std::string& what) {
        std::string text = db.string() + ": " + what;
        for (const auto& m : t.messages) text += "; " + m;
        throw std::runtime_error(text);
    };
    if (PX_open_file(doc.get(), db.c_str()) < 0) fail("pxlib cannot open the table");
    pxhead_t* head = doc->px_head;
    t.codePage = head->px_doscodepage;
    t.recordCount = head->px_numrecords;
    t.fileVersion = head->px_fileversion;
    // Turn pxlib's Alpha conversion on; it fails for code pages iconv has no name for (0).
    t.alphaConvertedByPxlib = t.codePage != 0 && PX_set_targetencoding(doc.get(), "UTF-8") == 0;
    const int codePage = t.codePage ? t.codePage : fallbackCodePage;

    pxfield_t* fields = PX_get_fields(doc.get());
    const int n = PX_get_num_fields(doc.get());
    std::vector<int> offsets;
    int at = 0;
    for (int i = 0; i < n; ++i) {
        PxField f;
        f.name = fields[i].px_fname ? fields[i].px_fname : "";
        // Going through unsigned char keeps a type code above 127 from turning negative where char
        // is signed.
        f.type = static_cast<unsigned char>(fields[i].px_ftype);
        f.size = fields[i].px_flen;
        f.decimals = fields[i].px_fdc;
        offsets.push_back(at);
        at += f.size;
        t.fields.push_back(f);
    }
    const int recordSize = PX_get_recordsize(doc.get());
    // The offsets are running sums of the widths, so a mismatch would make later fields read from
    // the wrong bytes. Reading stops here instead of returning shifted values.
    if (at != recordSize) fail("field widths add up to " + std::to_string(at) + ", not the record size");

    std::vector<char> buf(size_t(recordSize) + 16);
    // The step is at least 1 and the index is capped at the last record: 10 records with step 4
    // give 0, 4, 8 and 9. An empty table skips the loop.
    for (int r = 0; r < t.recordCount; r = std::min(r + std::max(step, 1), t.recordCount - 1)) {
        if (!PX_get_record(doc.get(), r, buf.data())) fail("PX_get_record failed for record " + std::to_string(r));
        t.numbers.push_back(r);
        std::vector<PxCell> cells;
        cells.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            cells.push_back(fieldCell(doc.get(), buf.data() + offsets[size_t(i)], t.fields[size_t(i)],
                                      t.alphaConvertedByPxlib, codePage));
        t.records.push_back(std::move(cells));
        // Needed to end the loop, since the cap would otherwise keep r at the last record forever.
        if (r == t.recordCount - 1) break;
    }
    return t;
}

}  // namespace pdxtest
