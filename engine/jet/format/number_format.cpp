/*
 * Turns a decimal number into text by a Jet format pattern. formatNumber looks up a named form or
 * takes the pattern as given, and formatWithSections splits it at semicolons and picks one section
 * by sign and zero. parsePattern turns that section into counts and literals, which applyPattern
 * fills with the number's magnitude. Fixed places are rounded on decimal digits, while general
 * text goes through a double and printf.
 */
#include "engine/jet/format/number_format.h"

#include <cstdio>
#include <vector>

namespace pdx::sql {
namespace {

// One parsed section. "#,##0.0#" gives minInteger 1, minFraction 1, maxFraction 2 and grouping,
// because # adds to a count only after the point.
struct NumberPattern {
    std::string prefix;
    std::string suffix;
    int minInteger = 0;
    int minFraction = 0;
    int maxFraction = 0;
    bool grouping = false;
    bool digits = false;
    bool point = false;
    bool percent = false;
};

// Folds ASCII letters only, independent of locale; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Quoted text and backslash escapes are literal; ';' elsewhere separates sections.
std::vector<std::string_view> sections(std::string_view pattern) {
    // The views point into the pattern, so its text must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && !quoted)
            ++i;
        else if (c == ';' && !quoted) {
            out.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    // Pushed even when empty, so there is at least one section and callers may read parts[0].
    out.push_back(pattern.substr(start));
    return out;
}

NumberPattern parsePattern(std::string_view text) {
    NumberPattern pattern;
    bool seenDigit = false;
    // Literals go to the prefix until the first placeholder or point, and to the suffix from then
    // on.
    auto literal = [&](std::string_view piece) { (seenDigit ? pattern.suffix : pattern.prefix) += piece; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '0' || c == '#') {
            seenDigit = true;
            pattern.digits = true;
            int& count = pattern.point ? pattern.maxFraction : pattern.minInteger;
            if (pattern.point || c == '0') ++count;
            if (pattern.point && c == '0') ++pattern.minFraction;
        } else if (c == '.' && !pattern.point) {
            pattern.point = true;
            seenDigit = true;
        } else if (c == ',' && !pattern.point) {
            pattern.grouping = true;
        } else if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            // An unclosed quote takes the rest of the section as literal text.
            if (end == std::string_view::npos) end = text.size();
            literal(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\' && i + 1 < text.size()) {
            literal(text.substr(++i, 1));
        } else {
            // A bare % both scales the number and stays in the text; a quoted or escaped one is
            // only text.
            pattern.percent = pattern.percent || c == '%';
            literal(text.substr(i, 1));
        }
    }
    return pattern;
}

std::string grouped(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 has six left at
        // index 1 and three at index 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Formats the magnitude; the sign is the caller's business.
std::string applyPattern(Decimal value, const NumberPattern& pattern) {
    // Moving the point two places multiplies by 100 without binary error: 1.5 (digits 15, point 1)
    // gets point 3, which is 150. It comes before rounding so that the places count on the
    // percentage.
    if (pattern.percent) value.point += 2;
    // Rounding comes before the split so that a carry reaches the integer part: 9.995 to two
    // places is 10.00.
    roundToPlaces(value, pattern.maxFraction, Rounding::HalfAwayFromZero);
    std::string integer = integerDigits(value, pattern.minInteger);
    if (pattern.grouping) integer = grouped(integer);
    std::string out = pattern.prefix + integer;
    if (pattern.point) {
        std::string fraction = fractionDigits(value, pattern.minFraction);
        out += '.' + fraction.substr(0, static_cast<std::size_t>(pattern.maxFraction));
    }
    return out + pattern.suffix;
}

// Scales and rounds as applyPattern does, so the two must stay in step. It keeps -0.001 under
// "0.00" from showing as -0.00.
bool isRoundedZero(Decimal value, const NumberPattern& pattern) {
    if (pattern.percent) value.point += 2;
    roundToPlaces(value, pattern.maxFraction, Rounding::HalfAwayFromZero);
    return value.isZero();
}

std::string formatWithSections(const Decimal& value, std::string_view patternText) {
    std::vector<std::string_view> parts = sections(patternText);
    Decimal magnitude = value;
    magnitude.negative = false;
    NumberPattern positive = parsePattern(parts[0]);
    // Tested before the sign, since zero would otherwise take the first section. Only an exact
    // zero counts, not a value that rounds to it.
    if (parts.size() > 2 && !parts[2].empty() && value.isZero()) return applyPattern(magnitude, parsePattern(parts[2]));
    if (!value.negative) return applyPattern(magnitude, positive);
    // A negative section supplies its own sign: "0;(0)" shows -5 as (5). An empty one falls back
    // to the first section with a minus.
    if (parts.size() > 1 && !parts[1].empty()) return applyPattern(magnitude, parsePattern(parts[1]));
    std::string text = applyPattern(magnitude, positive);
    return isRoundedZero(magnitude, positive) ? text : "-" + text;
}

struct NamedPattern {
    std::string_view name;
    std::string_view pattern;
};

constexpr NamedPattern namedPatterns[] = {
    {"Fixed", "0.00"},
    {"Standard", "#,##0.00"},
    {"Percent", "0.00%"},
    {"Currency", "\xC2\xA5#,##0"},
    {"Yes/No", "\"Yes\";\"Yes\";\"No\""},
    {"True/False", "\"True\";\"True\";\"False\""},
    {"On/Off", "\"On\";\"On\";\"Off\""},
};

}  // namespace

std::string formatNumber(const Decimal& value, std::string_view pattern) {
    // General Number has no entry in the table because it has no fixed number of places.
    if (pattern.empty() || equalsIgnoringCase(pattern, "General Number")) return generalNumberText(toDouble(value));
    for (const NamedPattern& named : namedPatterns)
        if (equalsIgnoringCase(pattern, named.name)) return formatWithSections(value, named.pattern);
    return formatWithSections(value, pattern);
}

std::string generalNumberText(double value) {
    char buffer[40];
    // Fifteen digits hide binary noise, so 0.1 + 0.2 gives 0.3; large values turn to exponents,
    // such as 1E+20.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text = buffer;
    for (char& c : text)
        if (c == 'e') c = 'E';
    return text;
}

// FORMAT asks this before reading a pattern as a date's, so the names here must match those
// formatNumber accepts.
bool isNamedNumberFormat(std::string_view pattern) {
    for (const NamedPattern& named : namedPatterns)
        if (equalsIgnoringCase(pattern, named.name)) return true;
    return equalsIgnoringCase(pattern, "General Number");
}

// One section with a placeholder is enough. Using parsePattern keeps the quote and escape rules
// the same as in formatting.
bool hasDigitPlaceholder(std::string_view pattern) {
    for (std::string_view part : sections(pattern))
        if (parsePattern(part).digits) return true;
    return false;
}

}  // namespace pdx::sql
