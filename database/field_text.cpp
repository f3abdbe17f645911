/*
 * Converts field values to the text shown in the views, and typed text back to a value of the
 * column's declared type. Typing takes one path: empty text becomes null, text columns keep what
 * was typed, and other types are trimmed and given to a parser that must use up the whole text. A
 * parser's refusal becomes a Converted without a value but with a description of the expected
 * form.
 */
#include "field_text.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "database/connection_string.h"
#include "engine/time_units.h"

namespace pdx::db {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <class T>
std::optional<T> parseWhole(std::string_view s) {
    T value{};
    auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" is caught by the pointer
    // test; a number out of range is caught by ec.
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> parseInteger(std::string_view s) {
    // from_chars takes a leading minus but no plus, so the plus goes first.
    return parseWhole<int64_t>(withoutPlus(s));
}

std::optional<double> parseNumber(std::string_view s) {
    auto d = parseWhole<double>(withoutPlus(s));
    if (!d || !std::isfinite(*d)) return std::nullopt;  // from_chars reads "nan" and "inf"
    return d;
}

bool isDecimalText(std::string_view s) {
    s = withoutPlus(s);
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    size_t digits = 0, dots = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++dots;
        else
            return false;
    }
    // "-12.50", ".5" and "5." pass; "-", "." and "1e3" do not.
    return digits > 0 && dots <= 1;
}

std::optional<bool> parseLogical(std::string_view s) {
    for (const char* t : {"true", "はい", "yes", "1"})
        if (sameKey(s, t)) return true;
    for (const char* f : {"false", "いいえ", "no", "0"})
        if (sameKey(s, f)) return false;
    return std::nullopt;
}

// Splits on `sep`; each part must be 1 to `maxDigits` digits.
std::optional<std::vector<int>> numberParts(std::string_view s, char sep, size_t maxDigits) {
    std::vector<int> parts;
    for (;;) {
        // Without a further separator find gives npos, and the minimum makes the rest of the text
        // the last part.
        size_t end = std::min(s.find(sep), s.size());
        std::string_view part = s.substr(0, end);
        // The sign test is needed because from_chars would read "-5" as a number.
        if (part.empty() || part.size() > maxDigits || part[0] == '+' || part[0] == '-') return std::nullopt;
        auto n = parseWhole<int>(part);
        if (!n) return std::nullopt;
        parts.push_back(*n);
        if (end == s.size()) return parts;
        // After a trailing separator, as in "10:", the rest is empty and the next round refuses
        // it.
        s.remove_prefix(end + 1);
    }
}

std::optional<pdx::Date> parseDate(std::string_view s) {
    // Separators cannot be mixed: in "2020/1-2" the part "1-2" is not a whole number and is
    // refused.
    const char sep = s.find('/') != std::string_view::npos ? '/' : '-';
    auto parts = numberParts(s, sep, 4);
    if (!parts || parts->size() != 3) return std::nullopt;
    // The year is taken as written, with no century added: "20/1/5" is in year 20.
    const int y = (*parts)[0], m = (*parts)[1], d = (*parts)[2];
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const int32_t days = pdx::daysFromCivil(y, m, d);
    const pdx::CivilDate back = pdx::civilFromDays(days);  // refuses 2-30 and the like
    if (back.year != y || back.month != m || back.day != d) return std::nullopt;
    return pdx::Date{days};
}

std::optional<pdx::Time> parseTime(std::string_view s) {
    int fraction = 0;
    if (size_t dot = s.find('.'); dot != std::string_view::npos) {
        std::string_view f = s.substr(dot + 1);
        if (f.empty() || f.size() > 3 || !parseWhole<int>(f) || f[0] == '-' || f[0] == '+') return std::nullopt;
        fraction = *parseWhole<int>(f);
        // Scales to milliseconds by the digits given: "5" becomes 500 and "05" becomes 50.
        for (size_t i = f.size(); i < 3; ++i) fraction *= 10;
        s = s.substr(0, dot);
    }
    auto parts = numberParts(s, ':', 2);
    if (!parts || parts->size() < 2 || parts->size() > 3) return std::nullopt;
    if (parts->size() == 2 && fraction) return std::nullopt;  // "10:30.5" names no second
    const int h = (*parts)[0], m = (*parts)[1], sec = parts->size() == 3 ? (*parts)[2] : 0;
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    // 10:30:15.5 gives 37815 seconds, so 37815500 ms. The largest value, 86399999, fits an int.
    return pdx::Time{((h * 60 + m) * 60 + sec) * 1000 + fraction};
}

std::optional<pdx::Timestamp> parseTimestamp(std::string_view s) {
    const size_t gap = s.find_first_of(" T");
    // With no gap found substr takes the whole text, and a date alone means midnight.
    auto date = parseDate(s.substr(0, gap));
    if (!date) return std::nullopt;
    int32_t ms = 0;
    if (gap != std::string_view::npos) {
        auto time = parseTime(trimmed(s.substr(gap + 1)));
        if (!time) return std::nullopt;
        ms = time->ms;
    }
    // Multiplied as int64_t because 25 days in milliseconds already exceed int32_t.
    return pdx::Timestamp{double(int64_t(date->days) * pdx::kMsPerDay + ms)};
}

// The ISO date 2020-01-02 as 2020/01/02, the form Japanese users read dates in.
std::string slashed(std::string isoDate) {
    // Counts from the end, so a year of more than four digits works too. In "2020-01-02" the
    // places are 4 and 7; text under ten characters stays as it is.
    if (isoDate.size() >= 10) isoDate[isoDate.size() - 6] = isoDate[isoDate.size() - 3] = '/';
    return isoDate;
}

std::string timestampText(pdx::Timestamp t) {
    std::string iso = pdx::formatTimestamp(t);
    const size_t gap = iso.find(' ');
    if (gap == std::string::npos) return iso;  // beyond the calendar: a number
    // Only the date part may go to slashed(), which finds the separators from the end of its text.
    return slashed(iso.substr(0, gap)) + iso.substr(gap);
}

template <class T>
Converted from(const std::optional<T>& v, const char* expected) {
    // The second member is empty on success and names the expected form on failure.
    if (v) return {pdx::Value(*v), ""};
    return {std::nullopt, expected};
}

}  // namespace

std::string displayText(const pdx::Value& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return pdx::formatDouble(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const pdx::Decimal& d) const { return d.text; }
        std::string operator()(pdx::Date d) const { return slashed(pdx::formatDate(d)); }
        std::string operator()(pdx::Time t) const { return pdx::formatTime(t); }
        std::string operator()(pdx::Timestamp t) const { return timestampText(t); }
        // Stands in for the content, which is not shown as text.
        std::string operator()(const pdx::Bytes&) const { return "(BLOB)"; }
    };
    return std::visit(Visitor{}, value);
}

bool acceptsText(std::string_view declaredType) {
    return !sameKey(declaredType, "BLOB");
}

Converted valueFromText(std::string_view type, std::string_view text) {
    const bool isText = type.empty() || sameKey(type, "TEXT") || sameKey(type, "LONGTEXT");
    // Comes before the type tests, so empty text is null for every type: a text column gets no
    // empty string, and a BLOB can be set to null.
    if (text.empty()) return {pdx::Value(std::monostate{}), ""};
    // Returned before trimming: two blanks stay two blanks in a text column, while in a number
    // column they become null below.
    if (isText) return {pdx::Value(std::string(text)), ""};
    const std::string_view t = trimmed(text);
    if (t.empty()) return {pdx::Value(std::monostate{}), ""};
    if (sameKey(type, "SMALLINT") || sameKey(type, "INTEGER") || sameKey(type, "COUNTER"))
        return from(parseInteger(t), "整数");
    if (sameKey(type, "DOUBLE") || sameKey(type, "CURRENCY")) return from(parseNumber(t), "数値");
    // The digits are handed on as text, so a decimal is not rounded through a double.
    if (sameKey(type, "DECIMAL"))
        return isDecimalText(t) ? Converted{pdx::Value(std::string(withoutPlus(t))), ""}
                                : Converted{std::nullopt, "10 進数"};
    if (sameKey(type, "BOOLEAN")) return from(parseLogical(t), "True か False");
    if (sameKey(type, "DATE")) return from(parseDate(t), "日付（2020-01-31 または 2020/1/31）");
    if (sameKey(type, "TIME")) return from(parseTime(t), "時刻（10:30 または 10:30:15）");
    if (sameKey(type, "TIMESTAMP")) return from(parseTimestamp(t), "日時（2020-01-31 10:30:15）");
    if (!acceptsText(type)) return {std::nullopt, "BLOB（文字では入力できません）"};
    // A type not named above takes the text as typed, blanks included.
    return {pdx::Value(std::string(text)), ""};
}

}  // namespace pdx::db
