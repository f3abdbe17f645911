/*
 * Loads planned tables into PostgreSQL through libpq, changes rows of tables already there, and
 * reads rows back as engine values. A full load runs beginCopy, copyRow per row and finishCopy; a
 * change run goes through beginChanges, the remove and insert calls, and finishChanges. Both paths
 * work in one transaction that finish commits and abort rolls back. Between those calls plan_
 * points at the caller's plan, which must outlive the run, while buffer_, copying_ and binary_
 * describe the COPY in progress. A statement the server refuses ends in fail, which throws and
 * names the table from plan_.
 */
#include "postgres_target.h"

#include <libpq-fe.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "engine/jet/dialect/tokens.h"
#include "engine/time_units.h"

namespace pdxexport {
namespace {

using pdx::FieldType;

constexpr size_t kMaxName = 63;  // PostgreSQL cuts longer identifiers (NAMEDATALEN - 1)
// Rows gather in the buffer until it reaches this many bytes (256 KiB), so a short row does not
// cost a libpq call of its own.
constexpr size_t kSendChunk = 1 << 18;

// A BCD column is numeric here, so the bare column already serves as its number. COLLATE "C" makes
// text checks compare by bytes whatever collation the database has.
constexpr Dialect kDialect{"true", "false", " COLLATE \"C\"", "{}"};

std::string quoted(const std::string& name) {
    return pdx::sql::quotedName(name);
}

// Doubles each single quote, so O'Brien becomes 'O''Brien'. Backslashes go out unchanged, which a
// plain literal reads as themselves while standard_conforming_strings is on.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Lists the first count columns of the plan, so passing keyCount gives the primary key. The prefix
// stands outside the quotes: "g." with a column a gives g."a".
std::string columnList(const TablePlan& plan, size_t count, const std::string& prefix = "") {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += (i ? ", " : "") + prefix + quoted(plan.columns[i].name);
    return out;
}

// Dates by the proleptic Gregorian calendar, as PostgreSQL writes them: years before 1 as BC.
std::string dateText(pdx::Date d) {
    pdx::CivilDate c = pdx::civilFromDays(d.days);
    char buf[40];
    // The calendar has a year 0, which people write as 1 BC, so a year below 1 becomes 1 - year: 0
    // gives 0001 BC and -43 gives 0044 BC.
    if (c.year >= 1)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d BC", 1 - c.year, c.month, c.day);
    return buf;
}

std::string timestampText(pdx::Timestamp t) {
    int64_t ms = int64_t(t.ms);
    int64_t day = ms / pdx::kMsPerDay, of = ms % pdx::kMsPerDay;
    // Integer division rounds toward zero, so a moment before day 0 needs a borrow: -1 ms gives
    // day 0 and remainder -1, corrected to day -1 and the last millisecond of that day.
    if (of < 0) {
        day -= 1;
        of += pdx::kMsPerDay;
    }
    std::string date = dateText(pdx::Date{int32_t(day)});
    std::string clock = pdx::formatTime(pdx::Time{int32_t(of)});
    // The era mark has to follow the time, so it is taken off the date and put at the end:
    // 0044-03-15 BC at noon becomes 0044-03-15, the time, then BC.
    size_t bc = date.find(" BC");
    if (bc == std::string::npos) return date + " " + clock;
    return date.substr(0, bc) + " " + clock + " BC";
}

// Tab and newline separate fields and rows in COPY text, so those inside a value must be escaped.
// Doubling the backslash also keeps a text that happens to read \N from being taken for NULL.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
}

// Day numbers that bound the years a date may take, found once: each date then goes through
// the calendar once, to be written, rather than also to be checked.
struct YearBounds {
    // Years here are counted with a year 0, so -4711 is 4712 BC.
    int64_t ad1 = pdx::daysFromCivil(1, 1, 1), earliest = pdx::daysFromCivil(-4711, 1, 1),
            end9999 = pdx::daysFromCivil(9999, 12, 31);
};
// Built on the first call and kept, so later calls cost no calendar work.
const YearBounds& yearBounds() {
    static const YearBounds bounds;
    return bounds;
}

// Years 1 to 9999, which the fast text form writes.
bool plainYear(int64_t days) {
    return days >= yearBounds().ad1 && days <= yearBounds().end9999;
}

// One field of COPY's text form; numbers, dates and times need no escaping.
void appendCopyField(std::string& out, const pdx::Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The unescaped \N is COPY's NULL; an empty string goes out as an empty field and
            // stays distinct from it.
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "\\N";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? 't' : 'f';
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
                appendNumber(out, x);
            } else if constexpr (std::is_same_v<T, pdx::Decimal>) {
                out += x.text;
            } else if constexpr (std::is_same_v<T, pdx::Time>) {
                appendTime(out, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                appendEscaped(out, x);
            } else if constexpr (std::is_same_v<T, pdx::Bytes>) {
                // Two backslashes reach the stream. COPY turns them into one, leaving \x and the
                // hex digits for bytea to read; with a single one COPY would take \x as an escape
                // of its own.
                out += "\\\\x";
                appendHex(out, x.data);
            } else if constexpr (std::is_same_v<T, pdx::Date>) {
                // appendDate is used for four-digit years of our era; other years take the slower
                // path, which can write BC.
                if (plainYear(x.days))
                    appendDate(out, x);
                else
                    out += dateText(x);
            } else if (plainYear(int64_t(std::floor(x.ms / pdx::kMsPerDay)))) {
                appendTimestamp(out, x);
            } else {
                out += timestampText(x);
            }
        },
        v);
}

// Writes the first count values, which the row must have, separated by tabs and closed by a
// newline. The same line form serves rows to insert and rows or keys to remove.
void appendCopyLine(std::string& out, const Row& row, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '\t';
        appendCopyField(out, row[i]);
    }
    out += '\n';
}

// One field of COPY's text output, unescaped.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the field has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            default:
                if (c >= '0' && c <= '7') {
                    // Reads up to three octal digits, so \101 gives 65, the letter A. The loop
                    // stops one past the last digit, and the step back makes up for the outer
                    // loop's own increment.
                    int n = 0, k = 0;
                    for (; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i) n = n * 8 + (s[i] - '0');
                    --i;
                    out += char(n);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Turns one COPY text field into the engine value that the column's Paradox type would give, so
// rows read back can be compared with rows of the source.
pdx::Value decodeField(const pdx::Field& f, std::string_view field) {
    // Tested before unescaping: a text that really reads \N arrives with its backslash doubled and
    // so does not match here.
    if (field == "\\N") return std::monostate{};
    std::string s = unescape(field);
    switch (f.type) {
        case FieldType::Alpha:
        case FieldType::Memo:
            return s;
        case FieldType::Short:
        case FieldType::Long:
        case FieldType::AutoIncrement:
            // stoll throws when the text is no number or does not fit, so such a field stops the
            // read.
            return int64_t(std::stoll(s));
        case FieldType::Number:
        case FieldType::Currency:
            return std::strtod(s.c_str(), nullptr);
        case FieldType::Bcd:
            return pdx::Decimal{s};
        case FieldType::Logical:
            return s == "t";
        case FieldType::Date: {
            pdx::Date d;
            // A date that does not parse, such as infinity, is kept as its text and not turned
            // into NULL. The same goes for times and timestamps below.
            return parseDate(s, d) ? pdx::Value(d) : pdx::Value(s);
        }
        case FieldType::Time: {
            pdx::Time t;
            return parseTime(s, t) ? pdx::Value(t) : pdx::Value(s);
        }
        case FieldType::Timestamp: {
            pdx::Timestamp t;
            return parseTimestamp(s, t) ? pdx::Value(t) : pdx::Value(s);
        }
        default: {
            pdx::Bytes b;
            // The session asks for hex output, so bytes normally arrive as \x and digits. If that
            // form does not parse, the text itself is taken as the bytes.
            if (s.rfind("\\x", 0) == 0 && unhex(std::string_view(s).substr(2), b.data)) return b;
            return pdx::Bytes{s};
        }
    }
}

// Years PostgreSQL's date and timestamp hold without doubt (it goes further after AD 9999,
// but not in every input form).
bool daysFit(int64_t days) {
    return days >= yearBounds().earliest && days <= yearBounds().end9999;
}

// COPY's binary form, which the server takes without parsing text: a header, per row the
// field count and each field as its length and bytes (big-endian), and -1 at the end.
constexpr char kBinaryHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
// 11 bytes of signature, 4 of flags and 4 for the length of an empty extension. The size is given
// apart because the header holds zero bytes, at which a C string would end.
constexpr size_t kBinaryHeaderSize = 19;

// Writes the low bytes of v, highest first: 0x0102 in 2 bytes gives 01 02. The count may be at
// most 8, the size of the local array.
void putBig(std::string& out, uint64_t v, int bytes) {
    char b[8];
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[i] = char(v & 0xFF);
    out.append(b, size_t(bytes));
}

// A fixed-size field is its length in 4 bytes followed by the value in that many bytes.
void putField(std::string& out, uint64_t v, int bytes) {
    putBig(out, uint64_t(bytes), 4);
    putBig(out, v, bytes);
}

// A decimal's text ([-]digits[.digits][e[+-]N], or nan / inf) as PostgreSQL's binary numeric:
// base-10000 digits, the weight of the first, the sign and the digits after the point.
// False when the text is none of those.
bool putNumeric(std::string& out, std::string_view text) {
    std::string_view t = text;
    bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    // NaN and the infinities have no digit groups: 8 bytes that hold a group count of 0, weight 0,
    // the sign word that tells them apart, and scale 0.
    auto special = [&](uint16_t sign) {
        putBig(out, 8, 4);
        putBig(out, 0, 2);
        putBig(out, 0, 2);
        putBig(out, sign, 2);
        putBig(out, 0, 2);
        return true;
    };
    if (t == "nan" || t == "NaN") return special(0xC000);
    if (t == "inf" || t == "Infinity") return special(negative ? 0xF000 : 0xD000);
    std::string digits;
    int64_t exponent = 0;  // value = digits * 10^exponent
    bool point = false, any = false;
    size_t i = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            // Digits after the point are gathered like the others and paid for in the exponent:
            // 12.5 becomes digits 125 with exponent -1.
            if (point) --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // At least one digit is required, so an empty text, a lone sign or a lone point is refused.
    if (!any) return false;
    if (i < t.size()) {
        if (t[i] != 'e' && t[i] != 'E') return false;
        std::string_view e = t.substr(i + 1);
        int64_t n = 0;
        bool minus = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
        // Six digits at most keep the exponent far from overflow and bound the zeros that may be
        // padded in below.
        if (e.empty() || e.size() > 6) return false;
        for (char c : e) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        exponent += minus ? -n : n;
    }
    // The number of decimal places the server is to show. It is taken before the padding to groups
    // of four, so 1.50 keeps two places.
    const int64_t scale = exponent < 0 ? -exponent : 0;
    // The integer and fraction digits, each padded to whole groups of four from the point.
    std::string whole, fraction;
    if (exponent >= 0) {
        // A positive exponent is written out as zeros: 15e2 becomes 1500 with no fraction.
        whole = digits + std::string(size_t(exponent), '0');
    } else if (int64_t(digits.size()) > scale) {
        whole = digits.substr(0, digits.size() - size_t(scale));
        fraction = digits.substr(digits.size() - size_t(scale));
    } else {
        // The number is below 1 and has no spare digit in front, so zeros fill the gap after the
        // point: digits 5 with scale 3 give the fraction 005.
        fraction = std::string(size_t(scale) - digits.size(), '0') + digits;
    }
    // Groups are counted from the point, so the whole part is padded on the left and the fraction
    // on the right. 12345.6 becomes 00012345 and 6000, that is the groups 1, 2345, 6000. The outer
    // remainder adds nothing to a part that is already a multiple of four.
    whole.insert(0, (4 - whole.size() % 4) % 4, '0');
    fraction.append((4 - fraction.size() % 4) % 4, '0');
    uint16_t groups[128];  // a double's digits span at most 343 places around the point
    const size_t count = (whole.size() + fraction.size()) / 4;
    // Room for 512 padded digits; a longer number is refused here, before anything is written past
    // the array.
    if (count > std::size(groups)) return false;
    auto digit = [&](size_t at) { return at < whole.size() ? whole[at] - '0' : fraction[at - whole.size()] - '0'; };
    for (size_t g = 0; g < count; ++g)
        groups[g] = uint16_t(digit(4 * g) * 1000 + digit(4 * g + 1) * 100 + digit(4 * g + 2) * 10 + digit(4 * g + 3));
    // The weight is the power of 10000 of the first group: 1 for 12345.6, and -1 when there is no
    // whole part. Dropping a leading zero group lowers it by one, so 0.00012 ends as the groups 1,
    // 2000 with weight -1.
    int64_t weight = int64_t(whole.size() / 4) - 1;
    size_t first = 0;
    while (first < count && groups[first] == 0) ++first, --weight;
    size_t last = count;
    while (last > first && groups[last - 1] == 0) --last;
    // Zero has no groups left after trimming, so its weight is set to 0 and the sign is left out
    // below; -0 goes over as plain 0.
    if (first == last) weight = 0;
    // The header fields are 16 bits wide and the scale has a smaller limit still, so a number
    // beyond them is refused before any byte of it reaches the output.
    if (last - first > 0x7FFF || weight > 0x7FFF || weight < -0x8000 || scale > 0x3FFF) return false;
    // Four header words of 2 bytes and 2 bytes for each group: three groups make a length of 14.
    putBig(out, 8 + 2 * (last - first), 4);
    putBig(out, last - first, 2);
    putBig(out, uint64_t(uint16_t(int16_t(weight))), 2);
    putBig(out, first == last || !negative ? 0 : 0x4000, 2);
    putBig(out, uint64_t(scale), 2);
    for (size_t g = first; g < last; ++g) putBig(out, groups[g], 2);
    return true;
}

// One field of a row in binary form, as the column's type takes it. False when the value is
// not of the kind the column holds.
bool putBinaryField(std::string& out, const pdx::Field& f, const pdx::Value& v) {
    static const int64_t kEpochDays = pdx::daysFromCivil(2000, 1, 1);  // PostgreSQL counts from here
    if (std::holds_alternative<std::monostate>(v)) {
        // NULL is a length of -1 with no bytes after it, whatever the column's type.
        putBig(out, 0xFFFFFFFFu, 4);
        return true;
    }
    auto bytes = [&](const std::string& b) {
        putBig(out, b.size(), 4);
        out += b;
        return true;
    };
    switch (f.type) {
        case FieldType::Alpha:
        case FieldType::Memo:
            if (auto x = std::get_if<std::string>(&v)) return bytes(*x);
            return false;
        case FieldType::Short:
            // The casts keep the low 16 bits in two's complement, so -1 goes out as FF FF without
            // the upper bytes of the 64-bit value.
            if (auto x = std::get_if<int64_t>(&v)) return putField(out, uint64_t(uint16_t(int16_t(*x))), 2), true;
            return false;
        case FieldType::Long:
        case FieldType::AutoIncrement:
            if (auto x = std::get_if<int64_t>(&v)) return putField(out, uint64_t(uint32_t(int32_t(*x))), 4), true;
            return false;
        case FieldType::Number:
            if (auto x = std::get_if<double>(&v)) {
                uint64_t bits;
                // The column is double precision, which takes the IEEE 754 bits as they are, so
                // the value arrives exact.
                std::memcpy(&bits, x, 8);
                return putField(out, bits, 8), true;
            }
            return false;
        case FieldType::Currency:
            if (auto x = std::get_if<double>(&v)) {
                // The column is numeric but the engine value is a double. Going through its
                // shortest text sends 19.99 as 19.99 and not as the long decimal expansion of the
                // nearest double.
                std::string text;
                appendNumber(text, *x);
                return putNumeric(out, text);
            }
            return false;
        case FieldType::Bcd:
            if (auto x = std::get_if<pdx::Decimal>(&v)) return putNumeric(out, x->text);
            return false;
        case FieldType::Logical:
            if (auto x = std::get_if<bool>(&v)) return putField(out, *x ? 1 : 0, 1), true;
            return false;
        case FieldType::Date:
            // Days are counted from 2000-01-01, so 1999-12-31 goes out as -1.
            if (auto x = std::get_if<pdx::Date>(&v)) return putField(out, uint64_t(uint32_t(int32_t(x->days - kEpochDays))), 4), true;
            return false;
        case FieldType::Time:
            // The server counts time in microseconds, the engine in milliseconds.
            if (auto x = std::get_if<pdx::Time>(&v)) return putField(out, uint64_t(int64_t(x->ms) * 1000), 8), true;
            return false;
        case FieldType::Timestamp:
            if (auto x = std::get_if<pdx::Timestamp>(&v)) {
                const int64_t ms = int64_t(x->ms) - kEpochDays * pdx::kMsPerDay;  // whole: fit() rounded it
                return putField(out, uint64_t(ms * 1000), 8), true;
            }
            return false;
        default:
            if (auto x = std::get_if<pdx::Bytes>(&v)) return bytes(x->data);
            return false;
    }
}

// Adds _2, _3 and so on until the name is free, then records it as taken. The number is always put
// on the original name, cut so that the result stays within the limit: with _2 the base keeps at
// most 61 bytes.
std::string unique(std::string name, std::set<std::string>& taken) {
    std::string base = name;
    for (int n = 2; taken.count(name); ++n) {
        std::string suffix = std::to_string(n);
        suffix.insert(suffix.begin(), '_');
        name = cutUtf8(base, kMaxName - suffix.size());
        name.append(suffix);
    }
    taken.insert(name);
    return name;
}

// Takes the place of libpq's default processor, which prints server notices to stderr.
void ignoreNotice(void*, const char*) {}

// What a connection was asked for, as libpq read the address: the database, the user, the
// hosts (a folder is a socket's) and the port; never the password.
std::string connectionTried(PGconn* conn) {
    static const std::map<std::string, std::string> labels = {
        {"dbname", "データベース"}, {"user", "ユーザー"}, {"host", "ホスト"}, {"hostaddr", "アドレス"}, {"port", "ポート"}};
    std::map<std::string, std::string> given;
    PQconninfoOption* options = conn ? PQconninfo(conn) : nullptr;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (o->val && *o->val) given[o->keyword] = o->val;
    PQconninfoFree(options);
    std::string tried;
    // These five keys are what reaches the message, in this order, each when it has a value. Other
    // options that libpq reports, the password among them, are not copied into it.
    for (const char* key : {"dbname", "user", "host", "hostaddr", "port"})
        if (auto it = given.find(key); it != given.end())
            tried += (tried.empty() ? "" : "、") + labels.at(key) + " " + it->second;
    return tried;
}

}  // namespace

PostgresTarget::PostgresTarget(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The messages are copied before PQfinish, which frees the connection they are read from.
        const std::string why = oneLine(conn_ ? PQerrorMessage(conn_) : "out of memory");
        const std::string tried = connectionTried(conn_);
        PQfinish(conn_);
        // A constructor that throws gets no destructor call, so the connection has to be closed
        // here.
        conn_ = nullptr;
        throw TargetError("PostgreSQL に接続できません" + (tried.empty() ? std::string() : "（" + tried + "）") + ": " +
                          (why.empty() ? "（理由は示されませんでした）" : why));
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    // Fixes the text forms that readRows and decodeField rely on, whatever the server's defaults
    // are: UTF-8, ISO dates, doubles with enough digits to come back exactly, and bytea as hex.
    exec(
        "SET client_encoding = 'UTF8'; SET datestyle = 'ISO, YMD'; SET extra_float_digits = 1; "
        "SET bytea_output = 'hex'; SET client_min_messages = warning");
}

PostgresTarget::~PostgresTarget() {
    if (conn_) PQfinish(conn_);
}

void PostgresTarget::fail(std::string_view step, std::string_view statement, std::string_view why) {
    throw refusal("PostgreSQL", plan_ ? plan_->name : std::string(), step, statement, why);
}

// Sends one statement and hands the result to the caller, who must clear it. A status other than
// the expected one is an error: the message is copied out, the result cleared, and fail throws.
pg_result* PostgresTarget::run(const std::string& sql, int expected) {
    sent_ += sql.size();
    PGresult* r = PQexec(conn_, sql.c_str());
    if (!r || PQresultStatus(r) != expected) {
        std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
        PQclear(r);
        fail("文の実行", sql, why);
    }
    // Kept because a COPY's errors surface later, in flush or endCopy, and the message should name
    // the statement that opened it.
    if (expected == PGRES_COPY_IN) copyStatement_ = sql;
    return r;
}

void PostgresTarget::exec(const std::string& sql) {
    PQclear(run(sql, PGRES_COMMAND_OK));
}

// The spellings are those of the server's format_type, since holds compares the two as strings. A
// shorter synonym such as varchar would create the same column but make an unchanged table look
// different.
std::string PostgresTarget::columnType(const TablePlan& plan, int column) {
    const pdx::Field& f = plan.columns[size_t(column)].field;
    switch (f.type) {
        case FieldType::Alpha:
            return "character varying(" + std::to_string(f.sizeByte) + ")";
        case FieldType::Short:
            return "smallint";
        case FieldType::Long:
        case FieldType::AutoIncrement:
            return "integer";
        case FieldType::Number:
            return "double precision";
        case FieldType::Currency:
            return "numeric";
        case FieldType::Bcd:
            return "numeric(32," + std::to_string(f.decimals()) + ")";
        case FieldType::Date:
            return "date";
        case FieldType::Time:
            return "time without time zone";
        case FieldType::Timestamp:
            return "timestamp without time zone";
        case FieldType::Logical:
            return "boolean";
        case FieldType::Memo:
            return "text";
        default:
            return "bytea";
    }
}

// Brings names within PostgreSQL's limits before any SQL is built from the plan. Columns are cut
// first, then moved off the system names, then made unique, so that two long names which become
// equal by cutting are still told apart.
void PostgresTarget::adapt(TablePlan& plan, Report& report) const {
    static const std::set<std::string> systemColumns = {"tableoid", "xmin", "cmin", "xmax", "cmax", "ctid"};
    if (plan.name.size() > kMaxName) {
        std::string cut = cutUtf8(plan.name, kMaxName);
        report.note(plan.source, "", "表名が長すぎるため \"" + cut + "\" にしました", false);
        plan.name = cut;
    }
    std::set<std::string> taken;
    for (auto& c : plan.columns) {
        std::string name = cutUtf8(c.name, kMaxName);
        // PostgreSQL refuses a user column with one of these names. They are all short, so the
        // extra character cannot push the name over the limit.
        if (systemColumns.count(name)) name += "_";
        name = unique(name, taken);
        if (name != c.name) report.note(plan.name, c.name, "列名を \"" + name + "\" にしました", false);
        c.name = name;
    }
    for (auto& index : plan.indexes) index.name = cutUtf8(index.name, kMaxName);
}

// Changes v in place to what the server can store. Returns null when there is nothing to report,
// otherwise the message for the user, with lost set.
const char* PostgresTarget::fit(const Column&, pdx::Value& v, bool& lost) const {
    if (auto s = std::get_if<std::string>(&v)) {
        size_t nul = s->find('\0');
        if (nul == std::string::npos) return nullptr;
        s->resize(nul);
        lost = true;
        return "PostgreSQL の文字列は NUL 文字を持てないため、その前で切りました";
    }
    if (auto d = std::get_if<pdx::Date>(&v)) {
        if (daysFit(d->days)) return nullptr;
        v = std::monostate{};
        lost = true;
        return "PostgreSQL の範囲外の日付を空にしました";
    }
    if (auto t = std::get_if<pdx::Time>(&v)) {
        // The end of the day counts as inside, since PostgreSQL's time accepts 24:00:00.
        if (t->ms >= 0 && t->ms <= pdx::kMsPerDay) return nullptr;
        v = std::monostate{};
        lost = true;
        return "0 時から 24 時の外の時刻を空にしました";
    }
    if (auto t = std::get_if<pdx::Timestamp>(&v)) {
        // Rounded to whole milliseconds before the range test, because the binary form sends an
        // integer. The rounding is not reported as a loss.
        t->ms = std::round(t->ms);
        // Keeps the day number within 32 bits, which timestampText needs. The finite and limit
        // tests come first because converting NaN or a huge double to an integer is undefined.
        constexpr double kLimit = 2147483647.0 * double(pdx::kMsPerDay);
        if (std::isfinite(t->ms) && std::fabs(t->ms) < kLimit && daysFit(int64_t(std::floor(t->ms / pdx::kMsPerDay))))
            return nullptr;
        v = std::monostate{};
        lost = true;
        return "PostgreSQL の範囲外の日時を空にしました";
    }
    return nullptr;
}

// Replaces the table inside one transaction, so the old one is still there if the load fails. Ends
// with a binary COPY open, and until finishCopy closes it the connection takes row data, not other
// statements.
void PostgresTarget::beginCopy(const TablePlan& plan) {
    plan_ = &plan;
    exec("BEGIN");
    dropReferences(false);
    // Without CASCADE: a view or key of the user's own on the table makes this fail, and says why.
    exec("DROP TABLE IF EXISTS " + quoted(plan.name));
    std::string sql = "CREATE TABLE " + quoted(plan.name) + " (";
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        sql += (i ? ", " : "") + quoted(plan.columns[i].name) + " " + columnType(plan, int(i)) +
               columnRules(plan.columns[i], quoted(plan.columns[i].name), kDialect);
        // BY DEFAULT lets the COPY supply the Paradox numbers itself. That does not move the
        // column's sequence, which finish sets afterwards.
        if (int(i) == plan.identity) sql += " GENERATED BY DEFAULT AS IDENTITY";
    }
    exec(sql + ")");
    startCopy(true);
}

// Opens a COPY into all columns in plan order. It empties buffer_, so a caller with rows waiting
// there must move them away first.
void PostgresTarget::startCopy(bool binary) {
    const TablePlan& plan = *plan_;
    std::string sql = "COPY " + quoted(plan.name) + " (" + columnList(plan, plan.columns.size()) + ") FROM STDIN" +
                      (binary ? " (FORMAT binary)" : "");
    PQclear(run(sql, PGRES_COPY_IN));
    copying_ = true;
    binary_ = binary;
    buffer_.clear();
    if (binary) buffer_.assign(kBinaryHeader, kBinaryHeaderSize);
}

// Sends the buffer once it has reached the chunk size, or whatever it holds when all is set.
// Success means that libpq took the data; the server's verdict on the rows comes in endCopy.
void PostgresTarget::flush(bool all) {
    if (buffer_.empty() || (!all && buffer_.size() < kSendChunk)) return;
    if (PQputCopyData(conn_, buffer_.data(), int(buffer_.size())) != 1)
        fail("行の送信", copyStatement_, PQerrorMessage(conn_));
    sent_ += buffer_.size();
    buffer_.clear();
}

void PostgresTarget::endCopy() {
    // The binary stream ends with a field count of -1, where the next row's count would stand.
    if (binary_) putBig(buffer_, 0xFFFF, 2);
    binary_ = false;
    flush(true);
    // Cleared before the end is sent, so that an abort after a failure from here on does not try
    // to end the COPY a second time. If the flush above throws, the flag is still set and abort
    // ends the COPY.
    copying_ = false;
    if (PQputCopyEnd(conn_, nullptr) != 1) fail("行の送信", copyStatement_, PQerrorMessage(conn_));
    // The server's answer for the whole COPY arrives here, so a bad row sent in an early chunk may
    // first show itself now.
    PGresult* r = PQgetResult(conn_);
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    PQclear(r);
    while ((r = PQgetResult(conn_))) PQclear(r);
    // Thrown after the remaining results have been read, since libpq accepts no new command until
    // PQgetResult has returned null.
    if (!ok) fail("行の書き込み", copyStatement_, why);
}

// The row must hold one value per plan column, in plan order, already passed through fit. A value
// of the wrong kind stops the load, since the binary form carries no type by which the server
// could convert it.
void PostgresTarget::copyRow(const Row& row) {
    if (!binary_) {
        appendCopyLine(buffer_, row, row.size());
    } else {
        const TablePlan& plan = *plan_;
        putBig(buffer_, row.size(), 2);
        for (size_t i = 0; i < row.size(); ++i)
            if (!putBinaryField(buffer_, plan.columns[i].field, row[i]))
                fail("行の送信", copyStatement_,
                     "列「" + plan.columns[i].name + "」の値がその列の型のものではありません");
    }
    flush(false);
}

void PostgresTarget::finish() {
    const TablePlan& plan = *plan_;
    if (plan.identity >= 0) {
        const std::string& column = plan.columns[size_t(plan.identity)].name;
        PGresult* r = run("SELECT coalesce(max(" + quoted(column) + "), 0) FROM " + quoted(plan.name), PGRES_TUPLES_OK);
        int64_t highest = std::stoll(PQgetvalue(r, 0, 0));
        PQclear(r);
        // Continues after both the highest number present and the last one handed out, so numbers
        // of deleted rows are not given again: highest 7 and last issued 10 restart at 11. An
        // empty table with no count starts at 1.
        int64_t next = std::max<int64_t>(highest, plan.lastIssued) + 1;
        exec("ALTER TABLE " + quoted(plan.name) + " ALTER COLUMN " + quoted(column) + " RESTART WITH " +
             std::to_string(next));
    }
    // Runs inside the transaction, so if the work throws, COMMIT is not reached. It is moved out
    // first so that it runs once and does not carry over to the next table.
    if (beforeCommit_) {
        auto work = std::move(beforeCommit_);
        beforeCommit_ = nullptr;
        work();
    }
    exec("COMMIT");
    plan_ = nullptr;
}

// Key and indexes are built after the rows are in, which costs less than keeping them up to date
// row by row.
void PostgresTarget::finishCopy(Report& report) {
    endCopy();
    const TablePlan& plan = *plan_;
    if (plan.keyCount > 0) {
        std::string keys = columnList(plan, size_t(plan.keyCount));
        // One blank in any key column rules out a primary key, so the tests are joined with OR and
        // the query stops at the first such row.
        std::string anyNull;
        for (int i = 0; i < plan.keyCount; ++i)
            anyNull += (i ? " OR " : "") + quoted(plan.columns[size_t(i)].name) + " IS NULL";
        PGresult* r = run("SELECT 1 FROM " + quoted(plan.name) + " WHERE " + anyNull + " LIMIT 1", PGRES_TUPLES_OK);
        bool blanks = PQntuples(r) > 0;
        PQclear(r);
        if (!blanks) {
            exec("ALTER TABLE " + quoted(plan.name) + " ADD PRIMARY KEY (" + keys + ")");
        } else {
            // Paradox lets key fields be blank; a primary key here may not.
            report.note(plan.name, "", "主キーに空の値があるため、主キーの代わりに一意索引を付けました", false);
            // A unique index treats NULLs as different from each other, so rows with blank keys
            // can stay while full keys remain unique.
            exec("CREATE UNIQUE INDEX " + quoted(cutUtf8(plan.name + "_key", kMaxName)) + " ON " + quoted(plan.name) +
                 " (" + keys + ")");
        }
    }
    for (const auto& index : plan.indexes) {
        std::string cols;
        for (size_t i = 0; i < index.columns.size(); ++i)
            cols += (i ? ", " : "") + quoted(plan.columns[size_t(index.columns[i])].name);
        // Index names are shared by the whole schema, not kept per table, so one left under this
        // name would make the CREATE fail.
        exec("DROP INDEX IF EXISTS " + quoted(index.name));
        exec("CREATE INDEX " + quoted(index.name) + " ON " + quoted(plan.name) + " (" + cols + ")");
    }
    // Comes after the key is built, because a foreign key can refer only to columns with a unique
    // constraint or index.
    restoreReferences(report);
    finish();
}

// The foreign keys of other tables that refer to this one would stop its DROP, and those and
// its own would refuse a changed row removed before it goes in again: they are taken off and
// put back in the same transaction. The table's own go with a DROP.
void PostgresTarget::dropReferences(bool own) {
    references_.clear();
    // The server returns the names already quoted and the definition as SQL, ready to be used in
    // statements. to_regclass gives NULL for a table that does not exist, so a first export simply
    // finds no keys. A key of the table on itself is picked up just when own is set.
    PGresult* r =
        run("SELECT conrelid::regclass::text, quote_ident(conname), pg_get_constraintdef(oid) FROM pg_constraint "
            "WHERE contype = 'f' AND (confrelid = to_regclass(" +
                literal(quoted(plan_->name)) + ") AND conrelid <> confrelid" +
                (own ? " OR conrelid = to_regclass(" + literal(quoted(plan_->name)) + ")" : std::string()) +
                ") ORDER BY 1, 2",
            PGRES_TUPLES_OK);
    for (int i = 0; i < PQntuples(r); ++i) {
        std::string definition = PQgetvalue(r, i, 2);
        // The server ends the definition of an unchecked key with these words. restoreReferences
        // adds them itself, so they are cut here to avoid saying them twice.
        const std::string notValid = " NOT VALID";
        if (definition.size() > notValid.size() && definition.ends_with(notValid))
            definition.resize(definition.size() - notValid.size());
        references_.push_back({PQgetvalue(r, i, 0), PQgetvalue(r, i, 1), definition});
    }
    PQclear(r);
    for (const auto& ref : references_) exec("ALTER TABLE " + ref.table + " DROP CONSTRAINT " + ref.name);
}

void PostgresTarget::restoreReferences(Report& report) {
    for (const auto& ref : references_) {
        // An error puts the whole PostgreSQL transaction in a failed state. The savepoint limits
        // that to this one key, so the loaded rows survive and the failure becomes a note.
        exec("SAVEPOINT pdx_reference");
        try {
            exec("ALTER TABLE " + ref.table + " ADD CONSTRAINT " + ref.name + " " + ref.definition + " NOT VALID");
            exec("RELEASE SAVEPOINT pdx_reference");
        } catch (const TargetError& e) {
            exec("ROLLBACK TO SAVEPOINT pdx_reference");
            report.note(
                plan_->name, "",
                "この表を参照する " + ref.table + " の外部キー " + ref.name + " を付け直せませんでした: " + e.what(),
                false);
            continue;
        }
        // A second savepoint, so that a failed check undoes the check alone and leaves the
        // constraint added above in place, enforced for new rows.
        exec("SAVEPOINT pdx_reference");
        try {
            exec("ALTER TABLE " + ref.table + " VALIDATE CONSTRAINT " + ref.name);
            exec("RELEASE SAVEPOINT pdx_reference");
        } catch (const TargetError&) {
            exec("ROLLBACK TO SAVEPOINT pdx_reference");
            report.note(plan_->name, "",
                        ref.table + " の外部キー " + ref.name + " を満たさない行があるため NOT VALID のままにしました",
                        false);
        }
    }
    references_.clear();
}

// Each foreign key is made again (its parent may be new) without checking the rows, then
// checked: rows without their parent, which other programs' tables may hold, leave it NOT
// VALID, enforced on new rows only, and no row is lost.
void PostgresTarget::linkParents(const TablePlan& plan, Report& report) {
    // Runs in a transaction of its own after the tables are loaded: each parent must exist with
    // its key, and the plan must already carry the parent's names in the target.
    plan_ = &plan;
    exec("BEGIN");
    for (size_t k = 0; k < plan.foreignKeys.size(); ++k) {
        std::string name = quoted(foreignKeyName(plan, k));
        // A key from an earlier export may still be there under this name, and adding it again
        // would fail.
        exec("ALTER TABLE " + quoted(plan.name) + " DROP CONSTRAINT IF EXISTS " + name);
        std::string clause = foreignKeyClause(plan, k);
        exec("ALTER TABLE " + quoted(plan.name) + " ADD " + clause + " NOT VALID");
        // Set after the ADD, so rolling back to it takes away the failed check and keeps the new
        // constraint.
        exec("SAVEPOINT pdx_validate");
        try {
            exec("ALTER TABLE " + quoted(plan.name) + " VALIDATE CONSTRAINT " + name);
            exec("RELEASE SAVEPOINT pdx_validate");
        } catch (const TargetError&) {
            exec("ROLLBACK TO SAVEPOINT pdx_validate");
            report.note(plan.name, "",
                        "外部キー " + foreignKeyName(plan, k) + " の親 " + plan.foreignKeys[k].parent +
                            " にない行があるため、NOT VALID（新しい行だけ確かめる）のままにしました",
                        false);
        }
    }
    exec("COMMIT");
    plan_ = nullptr;
}

// Brings the connection back to idle after a failure at any step. The remembered foreign keys can
// be forgotten, because the ROLLBACK brings back the constraints themselves.
void PostgresTarget::abort() noexcept {
    references_.clear();
    beforeCommit_ = nullptr;
    plan_ = nullptr;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
    if (copying_) {
        // Ending with an error text makes the server discard the COPY. Its results must be read to
        // the end before ROLLBACK can be sent.
        PQputCopyEnd(conn_, "export stopped");
        while (PGresult* r = PQgetResult(conn_)) PQclear(r);
        copying_ = false;
        binary_ = false;
    }
    buffer_.clear();
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
}

// Compares names and types in column order; checks, keys and indexes are not looked at. System
// columns and dropped ones are left out, as a dropped column keeps its place in the catalog.
Target::Holding PostgresTarget::holds(const TablePlan& plan) {
    std::string sql =
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a WHERE a.attrelid = "
        "to_regclass(" +
        literal(quoted(plan.name)) + ") AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
    plan_ = &plan;  // for the message, should the server refuse
    PGresult* r = run(sql, PGRES_TUPLES_OK);
    plan_ = nullptr;
    int n = PQntuples(r);
    bool same = size_t(n) == plan.columns.size();
    for (int i = 0; same && i < n; ++i)
        same = PQgetvalue(r, i, 0) == plan.columns[size_t(i)].name && PQgetvalue(r, i, 1) == columnType(plan, i);
    PQclear(r);
    // No columns found means that the name did not resolve to a table.
    if (n == 0) return Holding::Nothing;
    return same ? Holding::Same : Holding::OtherColumns;
}

// Streams the table as COPY text and calls each once per row. The same Row is filled again for the
// next line, so a callback that wants to keep it must copy it. No other statement can run on this
// connection until the read is over.
void PostgresTarget::readRows(const TablePlan& plan, const std::function<void(const Row&)>& each) {
    std::string sql =
        "COPY (SELECT " + columnList(plan, plan.columns.size()) + " FROM " + quoted(plan.name) + ") TO STDOUT";
    plan_ = &plan;  // for the message, should the server refuse
    PQclear(run(sql, PGRES_COPY_OUT));
    Row row(plan.columns.size());
    char* line = nullptr;
    int n;
    // A positive result is the length of one line, -1 the end of the data and -2 an error, which
    // is why the end is checked again below.
    while ((n = PQgetCopyData(conn_, &line, 0)) > 0) {
        std::string_view text(line, size_t(n));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        size_t start = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            // A tab inside a value arrives escaped, so a raw one is always a separator. The last
            // field runs to the end of the line.
            size_t tab = text.find('\t', start);
            if (tab == std::string_view::npos) tab = text.size();
            row[i] = decodeField(plan.columns[i].field, text.substr(start, tab - start));
            start = tab + 1;
        }
        PQfreemem(line);
        each(row);
    }
    PGresult* r = PQgetResult(conn_);
    // Both signs are needed: the data ended normally, and the server reported the command as
    // complete.
    bool ok = n == -1 && r && PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string why = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    PQclear(r);
    while ((r = PQgetResult(conn_))) PQclear(r);
    if (!ok) fail("行の読み出し", sql, why);
    plan_ = nullptr;
}

void PostgresTarget::beginChanges(const TablePlan& plan) {
    plan_ = &plan;
    exec("BEGIN");
    // An empty name tells finishChanges that nothing is to be removed; removeLines sets it on its
    // first call.
    removeName_.clear();
    buffer_.clear();
    dropReferences(true);
}

// Takes the key values in key order, or the whole row when the table has no key.
void PostgresTarget::removeRow(const Row& key) {
    std::string line;
    appendCopyLine(line, key, key.size());
    removeLines(line);
}

void PostgresTarget::removeLines(std::string_view lines) {
    const TablePlan& plan = *plan_;
    // Rows go into a temporary table and leave in one joined DELETE at the end.
    if (removeName_.empty()) {
        removeName_ = "pdx_export_gone";
        // The temporary table has the columns by which rows are found: the key, or all of them
        // when there is none. WITH NO DATA takes over names and types without rows, and the table
        // disappears at the commit.
        size_t columns = plan.keyCount > 0 ? size_t(plan.keyCount) : plan.columns.size();
        exec("CREATE TEMPORARY TABLE " + removeName_ + " ON COMMIT DROP AS SELECT " + columnList(plan, columns) +
             " FROM " + quoted(plan.name) + " WITH NO DATA");
        gone_.clear();
    }
    // Kept in memory until finishChanges, because the connection can carry just one COPY at a
    // time.
    gone_.append(lines);
}

// The lines must be complete and in COPY's text form. During a change run no COPY is open, so they
// wait in buffer_ until the removals are done.
void PostgresTarget::insertLines(std::string_view lines) {
    buffer_.append(lines);
    if (copying_) flush(false);
}

// Gives callers the line form that removeLines and insertLines take, so lines can be made ahead of
// the calls.
void PostgresTarget::appendLine(std::string& out, const Row& row, size_t count) {
    appendCopyLine(out, row, count);
}

// Returns all values as text, with NULL as an empty string, as PQgetvalue gives it.
std::vector<std::vector<std::string>> PostgresTarget::query(const std::string& sql) {
    PGresult* r = run(sql, PGRES_TUPLES_OK);
    std::vector<std::vector<std::string>> rows(size_t(PQntuples(r)));
    for (int i = 0; i < PQntuples(r); ++i)
        for (int c = 0; c < PQnfields(r); ++c) rows[size_t(i)].emplace_back(PQgetvalue(r, i, c));
    PQclear(r);
    return rows;
}

// Rows already waiting in buffer_ are swapped into data while endCopy sends the new ones, and
// swapped back afterwards. The data must be in the form that the statement names.
void PostgresTarget::copyIn(const std::string& statement, std::string data) {
    PQclear(run(statement, PGRES_COPY_IN));
    copying_ = true;
    std::swap(buffer_, data);
    endCopy();
    std::swap(buffer_, data);
}

std::string PostgresTarget::textLiteral(const std::string& text) {
    return literal(text);
}

bool PostgresTarget::connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

// Only queued here: finishChanges sends it after the removals, so a changed row's old version is
// gone before the new one comes in.
void PostgresTarget::insertRow(const Row& row) {
    appendCopyLine(buffer_, row, row.size());
}

// An unkeyed table's removed rows are whole rows: as many rows equal to each go as it was named.
void PostgresTarget::removeEqualRows() {
    const TablePlan& plan = *plan_;
    std::string cols = columnList(plan, plan.columns.size()), gcols = columnList(plan, plan.columns.size(), "g."),
                same;
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        std::string c = quoted(plan.columns[i].name);
        // IS NOT DISTINCT FROM counts two NULLs as equal, where a plain = would never match a row
        // with a blank.
        same += (i ? " AND " : "") + std::string("t.") + c + " IS NOT DISTINCT FROM g." + c;
    }
    // Named rows are counted per distinct value, equal rows of the table are numbered, and those
    // numbered up to the count are deleted. If a row is named twice and the table holds three like
    // it, two go and one stays. ctid, the row's physical place, tells otherwise equal rows apart.
    exec("WITH g AS (SELECT " + cols + ", count(*) AS pdx_n FROM " + removeName_ + " GROUP BY " + cols +
         "), m AS (SELECT t.ctid AS pdx_at, g.pdx_n, row_number() OVER (PARTITION BY " + gcols +
         " ORDER BY t.ctid) AS pdx_k FROM " + quoted(plan.name) + " t JOIN g ON " + same + ") DELETE FROM " +
         quoted(plan.name) + " t USING m WHERE t.ctid = m.pdx_at AND m.pdx_k <= m.pdx_n");
}

// Removes first and inserts second, so a changed row does not collide with its own old key. The
// foreign keys taken off in beginChanges return after both steps, and finish commits.
void PostgresTarget::finishChanges(Report& report) {
    const TablePlan& plan = *plan_;
    if (!removeName_.empty()) {
        PQclear(run("COPY " + removeName_ + " FROM STDIN", PGRES_COPY_IN));
        copying_ = true;
        // endCopy sends buffer_, so the removal lines trade places with the waiting inserts and
        // the second swap restores those.
        std::swap(buffer_, gone_);
        endCopy();
        std::swap(buffer_, gone_);
        // Without counts the planner takes the few removed keys for many and scans the whole
        // table instead of looking each one up in its key.
        exec("ANALYZE " + removeName_);
        // Equal keys join by hash; blank keys, which never compare equal, are matched apart.
        std::string equal, same, blank;
        // Builds three conditions side by side. For a key of a and b these are: both equal, both
        // equal with NULLs matching, and either one NULL in the removal list.
        for (int i = 0; i < plan.keyCount; ++i) {
            std::string c = quoted(plan.columns[size_t(i)].name);
            std::string join = i ? " AND " : "";
            equal += join + "t." + c + " = g." + c;
            same += join + "t." + c + " IS NOT DISTINCT FROM g." + c;
            blank += (i ? " OR " : "") + std::string("g.") + c + " IS NULL";
        }
        if (plan.keyCount > 0) {
            std::string from = "DELETE FROM " + quoted(plan.name) + " t USING " + removeName_ + " g WHERE ";
            exec(from + equal);
            // Limited to listed keys with a blank, so the slower comparison is spent on the few
            // rows the first DELETE could not match.
            exec(from + "(" + blank + ") AND " + same);
        } else {
            removeEqualRows();
        }
        removeName_.clear();
    }
    if (!buffer_.empty()) {
        std::string pending;
        // Moved aside because startCopy clears buffer_. The waiting lines are text, so this COPY
        // is opened in text form.
        std::swap(pending, buffer_);
        startCopy(false);
        buffer_ = std::move(pending);
        endCopy();
    }
    restoreReferences(report);
    finish();
}

}  // namespace pdxexport
