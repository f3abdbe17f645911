/*
 * Works out what a Paradox table becomes in the target, and supplies the SQL and value texts for
 * it. planTable gathers columns, key, indexes and rules into a TablePlan, and what cannot go over
 * is noted in the Report rather than thrown. dropBrokenRules then takes out rules the existing
 * rows break, so it has to run before columnRules turns the plan into constraints. The foreign key
 * functions build their SQL from the same plan. The rest turns values into text or bytes and reads
 * them back, without touching the plan.
 */
#include "plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"
#include "engine/time_units.h"

namespace pdxexport {
namespace fs = std::filesystem;
namespace {

// A target holds names as UTF-8. A file or index name that is not was, most likely, written
// in the code page of the program that made the table, which is the table's own: it goes over
// read in that code page, with 〓 for a byte the code page does not decode.
std::string utf8Name(const std::string& bytes, const pdx::Table& table) {
    if (pdx::text::firstInvalidUtf8(bytes) == std::string::npos) return bytes;
    return table.codec().toUtf8Marked(bytes);
}

// An index comes over as the engine reads it; one it cannot read is left out and noted.
std::vector<Index> readIndexes(const pdx::Table& table, const std::string& tableName, Report& report) {
    const std::string source = readableName(table.name());
    std::vector<fs::path> files;
    try {
        files = pdx::secondaryIndexFiles(table.path());
    } catch (const pdx::Error& e) {
        // The table itself still goes over, just without its indexes.
        report.note(source, "", std::string("索引を探せないため移しませんでした: ") + e.what(), false);
        return {};
    }
    std::vector<Index> indexes;
    for (const auto& file : files) {
        pdx::SecondaryIndex found;
        try {
            found = pdx::readSecondaryIndex(table.path(), file, table.header());
        } catch (const pdx::Error& e) {
            report.note(
                source, "",
                "索引 " + readableName(file.filename().string()) + " を読めないため移しませんでした: " + e.what(),
                false);
            // One unreadable index does not hold back the others.
            continue;
        }
        Index index;
        index.columns = found.fields;
        std::string name = found.header.indexName;
        // An index without a name of its own is called after its first field.
        if (name.empty()) name = table.schema().fields[size_t(index.columns[0])].name;
        // The table name in front keeps indexes of the same name on two tables apart.
        index.name = tableName + "_" + utf8Name(name, table);
        indexes.push_back(index);
    }
    return indexes;
}

// The bound is stored as the bytes of a field, so it is decoded as a value of that field. One that
// decodes to null sets no rule.
std::optional<pdx::Value> ruleValue(const pdx::Table& table, int field, const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    pdx::Value v = table.fieldValue(*bytes, field);
    if (pdx::isNull(v)) return std::nullopt;
    return v;
}

// Needs plan.columns filled in field order, since rules find their column by field number. If the
// rules cannot be read, the plan stays without them and the export goes on.
void planRules(const pdx::Table& table, TablePlan& plan, Report& report) {
    pdx::ValidityRules rules;
    try {
        // With more than one, which holds the table's rules is not known.
        const std::vector<fs::path> files = pdx::validityFilesOf(table.path());
        if (files.size() > 1) {
            std::string names;
            for (const auto& f : files) names += (names.empty() ? "" : "、") + readableName(f.filename().string());
            report.note(plan.name, "",
                        "入力規則のファイルが " + std::to_string(files.size()) + " つ（" + names +
                            "）あり、どれがこのテーブルのものか分からないため、入力規則を移しませんでした",
                        false);
        }
        // No file at all is the usual case of a table without rules and is not noted.
        if (files.size() != 1) return;
        rules = pdx::readValidity(files[0], table.header());
    } catch (const pdx::Error& e) {
        report.note(plan.name, "", std::string("入力規則を読めないため移しませんでした: ") + e.what(), false);
        return;
    }
    for (const auto& rule : rules.fields) {
        // A rule for a field the table does not have is passed over, which also keeps the index
        // below in range.
        if (rule.field < 0 || size_t(rule.field) >= plan.columns.size()) continue;
        Column& c = plan.columns[size_t(rule.field)];
        c.required = rule.required;
        c.minimum = ruleValue(table, rule.field, rule.minimum);
        c.maximum = ruleValue(table, rule.field, rule.maximum);
        c.defaultValue = ruleValue(table, rule.field, rule.defaultValue);
        // Pictures and lookup tables have no counterpart in the plan, so they are reported with
        // `lost` false: no stored value is missing because of them.
        if (!rule.picture.empty())
            report.note(plan.name, c.name, "入力規則の書式（ピクチャ）は書き出し先が持てないため移していません", false);
        if (!rule.lookupTable.empty())
            report.note(plan.name, c.name, "入力規則の参照表 " + rule.lookupTable + " は外部キーとして移していません",
                        false);
    }
    for (const auto& r : rules.integrity.parents)
        plan.foreignKeys.push_back(ForeignKey{r.name, r.otherTable, r.childFields, r.parentFields, r.cascade, {}, {}});
}

// Puts numbers, dates, times and logical values on one scale for compareTo. Both sides must be of
// the same type, as a Date counts days and a Timestamp milliseconds. Types without a number, such
// as text, give 0.
double numberOf(const pdx::Value& v) {
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto d = std::get_if<pdx::Decimal>(&v)) return std::strtod(d->text.c_str(), nullptr);
    if (auto t = std::get_if<pdx::Date>(&v)) return t->days;
    if (auto t = std::get_if<pdx::Time>(&v)) return t->ms;
    if (auto t = std::get_if<pdx::Timestamp>(&v)) return t->ms;
    if (auto b = std::get_if<bool>(&v)) return *b;
    return std::visit(
        [](const auto& x) -> double {
            // Whole numbers are what is left to convert here; the types above have returned
            // already.
            if constexpr (std::is_integral_v<std::decay_t<decltype(x)>>) return double(x);
            return 0;
        },
        v);
}

// Below (-1), equal (0) or above (1) `bound`, as the targets compare: text by its bytes.
int compareTo(const pdx::Value& v, const pdx::Value& bound) {
    if (auto s = std::get_if<std::string>(&v)) {
        auto b = std::get_if<std::string>(&bound);
        // Text against a bound of another type counts as equal, so the rule is kept.
        if (!b) return 0;
        // By bytes "a" (0x61) is above "Z" (0x5A), unlike in a dictionary.
        int c = s->compare(*b);
        return (c > 0) - (c < 0);
    }
    double a = numberOf(v), b = numberOf(bound);
    return (a > b) - (a < b);
}

}  // namespace

// Reads the whole table once and drops the constraints its rows already break; the target would
// otherwise refuse those rows. Default values stay, since they bind no existing row.
void dropBrokenRules(const pdx::Table& table, TablePlan& plan, Report& report) {
    auto hasRules = [](const Column& c) { return c.required || c.minimum || c.maximum; };
    // Without this a table that has no rules would be read through for nothing.
    if (std::none_of(plan.columns.begin(), plan.columns.end(), hasRules)) return;
    pdx::Table::ReadScope scope(table);
    for (int64_t r = 0, total = table.recordCount(); r < total; ++r) {
        std::string_view raw = table.rawRecord(r);
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            Column& c = plan.columns[i];
            // Asked again for each row, because a column may have lost its last rule further up.
            if (!hasRules(c)) continue;
            pdx::Value v = table.value(raw, int(i));
            auto drop = [&](const char* rule) {
                report.note(
                    plan.name, c.name,
                    std::string("既にある行が入力規則（") + rule + "）を満たさないため、その制約は付けていません",
                    false, r + 1);
            };
            // The rule is cleared before it is noted, so each one is reported once, with the first
            // record that broke it, counted from 1.
            if (c.required && pdx::isNull(v)) c.required = false, drop("必須");
            // A null breaks neither bound, just as a CHECK in SQL lets a null through.
            if (pdx::isNull(v)) continue;
            if (c.minimum && compareTo(v, *c.minimum) < 0) c.minimum.reset(), drop("最小値");
            if (c.maximum && compareTo(v, *c.maximum) > 0) c.maximum.reset(), drop("最大値");
        }
    }
}

// Gives the SQL literal, or an empty string when there is none: for null, bytes, text holding a
// zero byte, a number that is not finite, or a decimal with other characters in it. Callers must
// leave out the clause when it is empty.
std::string literal(const pdx::Value& v, const char* yes, const char* no) {
    std::string out;
    auto quotedText = [&](const std::string& s) {
        out += '\'';
        for (char ch : s) {
            // A quote inside the text is doubled: O'Brien becomes 'O''Brien'.
            if (ch == '\'') out += '\'';
            out += ch;
        }
        out += '\'';
    };
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            std::string text;
            if constexpr (std::is_same_v<T, std::string>) {
                if (x.find('\0') == std::string::npos) quotedText(x);
            } else if constexpr (std::is_same_v<T, pdx::Decimal>) {
                bool plain = !x.text.empty() && x.text.find_first_not_of("-.0123456789") == std::string::npos;
                if (plain) out = x.text;
            } else if constexpr (std::is_same_v<T, pdx::Date>) {
                appendDate(text, x), quotedText(text);
            } else if constexpr (std::is_same_v<T, pdx::Time>) {
                appendTime(text, x), quotedText(text);
            } else if constexpr (std::is_same_v<T, pdx::Timestamp>) {
                appendTimestamp(text, x), quotedText(text);
            } else if constexpr (std::is_same_v<T, bool>) {
                out = x ? yes : no;
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(x)) appendNumber(out, x);
            } else if constexpr (std::is_integral_v<T>) {
                appendNumber(out, int64_t(x));
            }
        },
        v);
    return out;
}

// Builds what follows the column's type, each part with a space in front. A minimum of 5 on "Qty"
// gives CHECK ("Qty" >= 5).
std::string columnRules(const Column& c, const std::string& quotedName, const Dialect& d) {
    std::string out;
    if (c.required) out += " NOT NULL";
    if (c.defaultValue)
        if (auto v = literal(*c.defaultValue, d.yes, d.no); !v.empty()) out += " DEFAULT " + v;
    std::string subject = quotedName;
    // The ordering goes right behind the name, so that the target compares text as compareTo did
    // when the rows were tested.
    if (c.field.type == pdx::FieldType::Alpha) subject += d.textOrder;
    if (c.field.type == pdx::FieldType::Bcd) {
        std::string form = d.bcdNumber;
        // The dialect's form must contain {}, which is replaced by the column name; without it,
        // replace would throw.
        subject = form.replace(form.find("{}"), 2, quotedName);
    }
    auto bound = [&](const std::optional<pdx::Value>& b, const char* op) {
        if (!b) return;
        if (auto v = literal(*b, d.yes, d.no); !v.empty()) out += " CHECK (" + subject + op + v + ")";
    };
    bound(c.minimum, " >= ");
    bound(c.maximum, " <= ");
    return out;
}

// The steps build on each other: the name goes into the index names, and the columns must be there
// before planRules attaches rules to them.
TablePlan planTable(const pdx::Table& table, Report& report) {
    TablePlan plan;
    plan.source = readableName(table.name());
    plan.name = utf8Name(table.name(), table);
    if (plan.name != table.name())
        report.note(plan.source, "",
                    "表名が UTF-8 ではないため、コードページ " + std::to_string(table.codePage()) + " で読んで \"" +
                        plan.name + "\" にしました",
                    false);
    const auto& schema = table.schema();
    for (const auto& f : schema.fields) {
        // The first autoincrement field becomes the identity. Its position is the size of the list
        // before the column is added.
        if (f.type == pdx::FieldType::AutoIncrement && plan.identity < 0) plan.identity = int(plan.columns.size());
        plan.columns.push_back(Column{f.name, f});
    }
    plan.keyCount = schema.keyFieldCount;
    plan.lastIssued = table.header().autoIncrement;
    plan.indexes = readIndexes(table, plan.name, report);
    planRules(table, plan, report);
    return plan;
}

// Repeats of the same table, column and text raise the count, and the first record and its `lost`
// flag stay. Keep values of single rows out of `what`: each new text adds an entry, and the list
// is searched from the start on each call.
void Report::note(const std::string& table, const std::string& column, const std::string& what, bool lost,
                  int64_t record) {
    for (auto& n : notices_) {
        if (n.table == table && n.column == column && n.what == what) {
            ++n.count;
            return;
        }
    }
    notices_.push_back(Notice{table, column, what, lost, 1, record});
}

bool Report::anyLost() const {
    return std::any_of(notices_.begin(), notices_.end(), [](const Notice& n) { return n.lost; });
}

// Writes a type digit and then the value. Text, decimals and bytes carry their length in front, so
// "ab","c" and "a","bc" do not come out alike. Numbers go in as they lie in memory, so the result
// is for comparing within the program and not for keeping in a file.
void appendValue(std::string& out, const pdx::Value& v) {
    out += char('0' + v.index());
    auto counted = [&](std::string_view s) {
        uint32_t n = uint32_t(s.size());
        out.append(reinterpret_cast<const char*>(&n), sizeof n);
        out.append(s);
    };
    auto raw = [&](const auto& x) { out.append(reinterpret_cast<const char*>(&x), sizeof x); };
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                counted(x);
            } else if constexpr (std::is_same_v<T, pdx::Decimal>) {
                counted(x.text);
            } else if constexpr (std::is_same_v<T, pdx::Bytes>) {
                counted(x.data);
            } else if constexpr (std::is_same_v<T, pdx::Date>) {
                raw(x.days);
            } else if constexpr (std::is_same_v<T, pdx::Time>) {
                raw(x.ms);
            } else if constexpr (std::is_same_v<T, pdx::Timestamp>) {
                raw(x.ms);
            } else {
                raw(x);
            }
        },
        v);
}

// Encodes the first `count` values, or all of them when the row is shorter; taking just the
// leading fields is how a key can be encoded.
std::string encodeValues(const Row& row, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < row.size(); ++i) appendValue(out, row[i]);
    return out;
}

namespace {

// Reads `digits` decimal digits at s[at]; false when they are not there.
bool digitsAt(std::string_view s, size_t& at, size_t digits, int& out) {
    if (at + digits > s.size()) return false;
    auto r = std::from_chars(s.data() + at, s.data() + at + digits, out);
    if (r.ec != std::errc() || r.ptr != s.data() + at + digits) return false;
    at += digits;
    return true;
}

bool dateAt(std::string_view s, size_t& at, pdx::Date& out) {
    bool negative = at < s.size() && s[at] == '-';
    if (negative) ++at;
    // The year runs up to the next dash and so may be longer than four digits, as in
    // "12024-05-01". The search starts behind a minus sign, or it would find that one.
    size_t dash = s.find('-', at);
    if (dash == std::string_view::npos || dash - at < 4) return false;
    int year = 0, month = 0, day = 0;
    if (!digitsAt(s, at, dash - at, year) || s[at++] != '-' || !digitsAt(s, at, 2, month) || at >= s.size() ||
        s[at++] != '-' || !digitsAt(s, at, 2, day))
        return false;
    if (s.substr(at, 3) == " BC") {
        at += 3;
        // "0044-03-15 BC" becomes year 1 - 44 = -43.
        year = 1 - year;  // 1 BC is year 0
    }
    if (negative) year = -year;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    out = pdx::Date{pdx::daysFromCivil(year, month, day)};
    return true;
}

bool clockAt(std::string_view s, size_t& at, int64_t& ms) {
    int h = 0, m = 0, sec = 0;
    if (!digitsAt(s, at, 2, h) || at >= s.size() || s[at++] != ':' || !digitsAt(s, at, 2, m) || at >= s.size() ||
        s[at++] != ':' || !digitsAt(s, at, 2, sec))
        return false;
    double fraction = 0;
    if (at < s.size() && s[at] == '.') {
        size_t end = at + 1;
        while (end < s.size() && std::isdigit(uint8_t(s[end]))) ++end;
        // The text passed on includes the point, so ".5" gives 0.5 and then 500 ms. Digits beyond
        // milliseconds are rounded, and ".9996" carries over into the next second.
        fraction = std::strtod(std::string(s.substr(at, end - at)).c_str(), nullptr);
        at = end;
    }
    ms = (int64_t(h) * 3600 + m * 60 + sec) * 1000 + int64_t(std::llround(fraction * 1000));
    return true;
}

}  // namespace

// The whole text has to be used up. On false `out` may already have been set, when a date was
// followed by something else.
bool parseDate(std::string_view s, pdx::Date& out) {
    size_t at = 0;
    return dateAt(s, at, out) && at == s.size();
}

bool parseTime(std::string_view s, pdx::Time& out) {
    size_t at = 0;
    int64_t ms = 0;
    if (!clockAt(s, at, ms) || at != s.size()) return false;
    // Two digits per part keep the sum far below the range of int32_t.
    out = pdx::Time{int32_t(ms)};
    return true;
}

bool parseTimestamp(std::string_view s, pdx::Timestamp& out) {
    size_t space = s.find(' ');
    if (space == std::string_view::npos) return false;
    pdx::Date d;
    size_t at = 0;
    std::string_view datePart = s.substr(0, space);
    std::string_view rest = s.substr(space + 1);
    // PostgreSQL puts the era after the time: "0001-01-01 10:00:00 BC".
    bool bc = rest.size() > 3 && rest.substr(rest.size() - 3) == " BC";
    if (bc) rest.remove_suffix(3);
    if (!dateAt(datePart, at, d) || at != datePart.size()) return false;
    if (bc) {
        pdx::CivilDate c = pdx::civilFromDays(d.days);
        d.days = pdx::daysFromCivil(1 - c.year, c.month, c.day);
    }
    int64_t ms = 0;
    at = 0;
    if (!clockAt(rest, at, ms) || at != rest.size()) return false;
    // The clock is added also for days before 1970, whose day count is negative; appendTimestamp
    // splits the sum the same way.
    out = pdx::Timestamp{double(int64_t(d.days) * pdx::kMsPerDay + ms)};
    return true;
}

// `bytes` must not point into `out`, because the resize may move its memory. The byte 0x4F is
// written as "4f", high half first.
void appendHex(std::string& out, std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed; without the cast a byte of 0x80 or more would give a negative index.
        out[at++] = digits[uint8_t(c) >> 4];
        out[at++] = digits[uint8_t(c) & 15];
    }
}

std::string hexOf(std::string_view bytes) {
    std::string out;
    appendHex(out, bytes);
    return out;
}

namespace {

// Needs a value of 0 or more. Digits are gathered from the right and put out in reverse: 7 with
// width 3 gives "007". A number longer than the width is written whole.
void appendDigits(std::string& out, int64_t value, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0) out += buf[--n];
}

// HH:MM:SS[.mmm] of a non-negative number of milliseconds.
void appendClock(std::string& out, int64_t ms) {
    // 3661007 ms comes out as 01:01:01.007; a whole second gets no fraction.
    appendDigits(out, ms / 3600000, 2);
    out += ':';
    appendDigits(out, ms / 60000 % 60, 2);
    out += ':';
    appendDigits(out, ms / 1000 % 60, 2);
    if (ms % 1000) {
        out += '.';
        appendDigits(out, ms % 1000, 3);
    }
}

}  // namespace

void appendDate(std::string& out, pdx::Date d) {
    pdx::CivilDate c = pdx::civilFromDays(d.days);
    // appendDigits takes no negative number, so years outside 0 to 9999 are left to the general
    // formatter.
    if (c.year < 0 || c.year > 9999) {
        out += pdx::formatDate(d);
        return;
    }
    appendDigits(out, c.year, 4);
    out += '-';
    appendDigits(out, c.month, 2);
    out += '-';
    appendDigits(out, c.day, 2);
}

void appendTime(std::string& out, pdx::Time t) {
    if (t.ms < 0) {
        out += pdx::formatTime(t);
        return;
    }
    appendClock(out, t.ms);
}

void appendTimestamp(std::string& out, pdx::Timestamp t) {
    // Rounding comes before the split, so a fraction just below a full second carries into the
    // seconds, minutes and day as it should.
    double rounded = std::round(t.ms);
    // Beyond this the day number would not fit int32_t. The test is turned round so that a NaN
    // fails it too and goes to the general formatter.
    constexpr double kLimit = 2147483647.0 * double(pdx::kMsPerDay);
    if (!(std::fabs(rounded) < kLimit)) {
        out += pdx::formatTimestamp(t);
        return;
    }
    int64_t ms = int64_t(rounded);
    int64_t day = ms / pdx::kMsPerDay, of = ms % pdx::kMsPerDay;
    // Division rounds toward zero, so a time before 1970 is moved back a day: -1 ms gives day 0
    // and -1, then day -1 and 86399999, which is 23:59:59.999.
    if (of < 0) {
        day -= 1;
        of += pdx::kMsPerDay;
    }
    appendDate(out, pdx::Date{int32_t(day)});
    out += ' ';
    appendClock(out, of);
}

void appendNumber(std::string& out, int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void appendNumber(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += pdx::formatDouble(d);
        return;
    }
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as the same double, so
    // 0.1 stays "0.1".
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

// An odd length is refused before `out` is touched, but a wrong digit further on leaves it partly
// filled. Both cases of letters are taken: "4f" and "4F" give the byte 0x4F.
bool unhex(std::string_view hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    out.reserve(hex.size() / 2);
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
    }
    return true;
}

// Makes a name fit to show whatever its bytes are: valid UTF-8 is copied, and a byte that starts
// no valid sequence is written like \x83. The scan then goes on at the very next byte.
std::string readableName(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        if (const size_t n = pdx::text::utf8Sequence(bytes, i, cp)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const auto b = uint8_t(bytes[i++]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::string cutUtf8(const std::string& s, size_t bytes) {
    if (s.size() <= bytes) return s;
    // s[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back: "aあ" cut to 3 bytes gives "a".
    size_t end = bytes;
    while (end > 0 && (uint8_t(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

namespace {

std::string columnNames(const TablePlan& plan, const std::vector<int>& columns) {
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i)
        out += (i ? ", " : "") + pdx::sql::quotedName(plan.columns[size_t(columns[i])].name);
    return out;
}

}  // namespace

// The 56 bytes leave room for the underscore and a number of six digits, 63 in all. A first rule
// without a name on Orders becomes Orders_fk_1.
std::string foreignKeyName(const TablePlan& plan, size_t k) {
    const std::string& rule = plan.foreignKeys[k].name;
    // PostgreSQL keeps 63 bytes of a name; the number keeps cut names apart.
    return cutUtf8(plan.name + "_" + (rule.empty() ? "fk" : rule), 56) + "_" + std::to_string(k + 1);
}

// Uses the name from foreignKeyName, so the same plan and number give the same constraint name
// each time. An update of the parent key is passed on just when the rule cascades; deletes never
// are.
std::string foreignKeyClause(const TablePlan& plan, size_t k) {
    const ForeignKey& fk = plan.foreignKeys[k];
    std::string parentColumns;
    for (size_t i = 0; i < fk.parentColumns.size(); ++i)
        parentColumns += (i ? ", " : "") + pdx::sql::quotedName(fk.parentColumns[i]);
    return "CONSTRAINT " + pdx::sql::quotedName(foreignKeyName(plan, k)) + " FOREIGN KEY (" +
           columnNames(plan, fk.columns) + ") REFERENCES " + pdx::sql::quotedName(fk.parent) + " (" + parentColumns +
           ") ON UPDATE " + (fk.cascade ? "CASCADE" : "NO ACTION") + " ON DELETE NO ACTION";
}

// Counts the child rows without a parent, the ones that would break foreign key k. A row with a
// null in one of the key columns is not counted, as SQL by default does not check such a row.
std::string orphanQuery(const TablePlan& plan, size_t k) {
    const ForeignKey& fk = plan.foreignKeys[k];
    std::string set, match;
    for (size_t i = 0; i < fk.columns.size(); ++i) {
        std::string child = "c." + pdx::sql::quotedName(plan.columns[size_t(fk.columns[i])].name);
        set += (i ? " AND " : "") + child + " IS NOT NULL";
        // The aliases c and p keep the two sides apart even when a table refers to itself.
        // parentColumns must be as long as columns, since both are read by the same index.
        match += (i ? " AND " : "") + ("p." + pdx::sql::quotedName(fk.parentColumns[i])) + " = " + child;
    }
    return "SELECT count(*) FROM " + pdx::sql::quotedName(plan.name) + " c WHERE " + set +
           " AND NOT EXISTS (SELECT 1 FROM " + pdx::sql::quotedName(fk.parent) + " p WHERE " + match + ")";
}

}  // namespace pdxexport
