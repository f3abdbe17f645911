// UCASE LCASE LEN LEFT RIGHT MID INSTR TRIM LTRIM RTRIM NZ ISNULL and LIKE.
// Positions and lengths count characters, not bytes.

#include "engine/jet/functions/function_support.h"
#include "engine/jet/functions/text_case.h"

#include <cmath>
#include <vector>

namespace pdx::sql::detail {
namespace {

// Jet's Trim in a Japanese system also removes the ideographic space.
bool isTrimmedSpace(char32_t c) {
    return c == U' ' || c == U'\u3000';
}

std::u32string charactersOf(sqlite3_value* value) {
    return decodeUtf8(textOf(value));
}

void resultCharacters(sqlite3_context* context, std::u32string_view text) {
    resultText(context, encodeUtf8(text));
}

// A character count or position argument: a whole number of at least `least`.
std::optional<std::size_t> countArgument(sqlite3_context* context, std::string_view function, sqlite3_value* value,
                                         double least) {
    auto number = numberOf(value);
    if (!number) {
        notANumber(context, function, value);
        return std::nullopt;
    }
    double whole = roundHalfEven(*number);
    if (whole < least || whole > 2147483647.0) {
        resultError(
            context, function,
            least > 0 ? "位置には 1 以上の数を指定してください。" : "文字数には 0 以上の数を指定してください。");
        return std::nullopt;
    }
    return static_cast<std::size_t>(whole);
}

// a & b: Jet takes a NULL side as empty text; only two NULLs give NULL.
void concat(sqlite3_context* context, int argc, sqlite3_value** argv) {
    bool allNull = true;
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
        allNull = false;
        text += textOf(argv[i]);
    }
    if (allNull) return sqlite3_result_null(context);
    resultText(context, text);
}

void ucase(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    resultText(context, upperUtf8(textOf(argv[0])));
}

void lcase(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    resultText(context, lowerUtf8(textOf(argv[0])));
}

void len(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(charactersOf(argv[0]).size()));
}

void left(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto count = countArgument(context, "LEFT", argv[1], 0);
    if (!count) return;
    std::u32string text = charactersOf(argv[0]);
    resultCharacters(context, std::u32string_view(text).substr(0, *count));
}

void right(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto count = countArgument(context, "RIGHT", argv[1], 0);
    if (!count) return;
    std::u32string text = charactersOf(argv[0]);
    std::size_t keep = std::min(*count, text.size());
    resultCharacters(context, std::u32string_view(text).substr(text.size() - keep));
}

void mid(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto start = countArgument(context, "MID", argv[1], 1);
    if (!start) return;
    std::optional<std::size_t> count = std::u32string::npos;
    if (argc == 3 && !(count = countArgument(context, "MID", argv[2], 0))) return;
    std::u32string text = charactersOf(argv[0]);
    if (*start > text.size()) return resultText(context, "");
    resultCharacters(context, std::u32string_view(text).substr(*start - 1, *count));
}

std::u32string folded(std::u32string text) {
    for (char32_t& c : text) c = foldCase(c);
    return text;
}

// INSTR([start,] text, sought[, compare]): compare 0 is binary; otherwise, as in Jet's
// queries, letters match whatever their case.
void instr(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    bool hasStart = argc >= 3;
    std::size_t start = 1;
    if (hasStart) {
        auto given = countArgument(context, "INSTR", argv[0], 1);
        if (!given) return;
        start = *given;
    }
    bool binary = false;
    if (argc == 4) {
        auto mode = numberOf(argv[3]);
        if (!mode) return notANumber(context, "INSTR", argv[3]);
        binary = *mode == 0;
    }
    std::u32string text = charactersOf(argv[hasStart ? 1 : 0]);
    std::u32string sought = charactersOf(argv[hasStart ? 2 : 1]);
    if (!binary) {
        text = folded(std::move(text));
        sought = folded(std::move(sought));
    }
    if (text.empty() || start > text.size()) return sqlite3_result_int(context, 0);
    if (sought.empty()) return sqlite3_result_int64(context, static_cast<sqlite3_int64>(start));
    std::size_t found = text.find(sought, start - 1);
    sqlite3_result_int64(context, found == std::u32string::npos ? 0 : static_cast<sqlite3_int64>(found + 1));
}

enum class Sides { Left, Right, Both };

void trimSides(sqlite3_context* context, sqlite3_value* value, Sides sides) {
    std::u32string text = charactersOf(value);
    std::size_t first = 0;
    std::size_t end = text.size();
    if (sides != Sides::Right)
        while (first < end && isTrimmedSpace(text[first])) ++first;
    if (sides != Sides::Left)
        while (end > first && isTrimmedSpace(text[end - 1])) --end;
    resultCharacters(context, std::u32string_view(text).substr(first, end - first));
}

void trim(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    trimSides(context, argv[0], Sides::Both);
}

void ltrim(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    trimSides(context, argv[0], Sides::Left);
}

void rtrim(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    trimSides(context, argv[0], Sides::Right);
}

// In a query Jet gives an empty string for NULL when no replacement is named.
void nz(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) return sqlite3_result_value(context, argv[0]);
    if (argc == 2) return sqlite3_result_value(context, argv[1]);
    resultText(context, "");
}

void isnull(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int(context, sqlite3_value_type(argv[0]) == SQLITE_NULL ? 1 : 0);
}

// ---- LIKE ----

struct PatternItem {
    enum Kind { AnyRun, AnyOne, Exact } kind;
    char32_t c;
};

std::vector<PatternItem> compilePattern(std::u32string_view pattern, std::optional<char32_t> escape) {
    std::vector<PatternItem> items;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char32_t c = pattern[i];
        if (escape && c == *escape && i + 1 < pattern.size())
            items.push_back({PatternItem::Exact, foldCase(pattern[++i])});
        else if (c == U'%')
            items.push_back({PatternItem::AnyRun, 0});
        else if (c == U'_')
            items.push_back({PatternItem::AnyOne, 0});
        else
            items.push_back({PatternItem::Exact, foldCase(c)});
    }
    return items;
}

// Greedy matching that falls back to the last '%' is complete for these two wildcards.
bool matches(const std::vector<PatternItem>& pattern, std::u32string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t lastRun = std::u32string::npos;
    std::size_t resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p].kind == PatternItem::AnyRun) {
            lastRun = p++;
            resumeAt = t;
        } else if (p < pattern.size() &&
                   (pattern[p].kind == PatternItem::AnyOne || pattern[p].c == foldCase(text[t]))) {
            ++p;
            ++t;
        } else if (lastRun != std::u32string::npos) {
            p = lastRun + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p].kind == PatternItem::AnyRun) ++p;
    return p == pattern.size();
}

// SQLite calls like(pattern, text[, escape]) for `text LIKE pattern [ESCAPE escape]`.
void like(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    std::optional<char32_t> escape;
    if (argc == 3) {
        std::u32string given = charactersOf(argv[2]);
        if (given.size() != 1) return resultError(context, "LIKE", "ESCAPE には 1 文字を指定してください。");
        escape = given[0];
    }
    std::u32string pattern = charactersOf(argv[0]);
    std::u32string text = charactersOf(argv[1]);
    sqlite3_result_int(context, matches(compilePattern(pattern, escape), text) ? 1 : 0);
}

}  // namespace

void defineTextFunctions(sqlite3* db) {
    define(db, "jet_concat", 2, 2, concat);
    define(db, "UCASE", 1, 1, ucase);
    define(db, "LCASE", 1, 1, lcase);
    define(db, "LEN", 1, 1, len);
    // translateJet writes LEFT( and RIGHT( as jet_left( and jet_right(: SQLite reads
    // LEFT and RIGHT as join keywords.
    define(db, "LEFT", 2, 2, left);
    define(db, "jet_left", 2, 2, left);
    define(db, "RIGHT", 2, 2, right);
    define(db, "jet_right", 2, 2, right);
    define(db, "MID", 2, 3, mid);
    define(db, "INSTR", 2, 4, instr);
    define(db, "TRIM", 1, 1, trim);
    define(db, "LTRIM", 1, 1, ltrim);
    define(db, "RTRIM", 1, 1, rtrim);
    define(db, "NZ", 1, 2, nz);
    define(db, "ISNULL", 1, 1, isnull);
    define(db, "jet_isnull", 1, 1, isnull);
    define(db, "LIKE", 2, 3, like);
}

}  // namespace pdx::sql::detail
