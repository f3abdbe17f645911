// UCASE LCASE LEN LEFT RIGHT MID INSTR TRIM LTRIM RTRIM NZ ISNULL and LIKE.
// Positions and lengths count characters, not bytes.

#include "engine/jet/functions/function_support.h"
#include "engine/jet/functions/text_case.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/text/utf8.h"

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
// The pattern is compiled once per statement (kept as the pattern argument's auxiliary data)
// and the text is compared as it stands in UTF-8: an ASCII byte folds by a table, and only
// other characters are decoded.

struct PatternItem {
    enum Kind { AnyRun, AnyOne, Exact } kind;
    char32_t c;
};

struct LikePattern {
    std::vector<PatternItem> items;
    std::optional<char32_t> escape;
};

constexpr char32_t escapedByteBase = 0xDC00;  // as decodeUtf8 writes a byte that is not UTF-8

const std::array<unsigned char, 128> asciiFolds = [] {
    std::array<unsigned char, 128> folds{};
    for (int b = 0; b < 128; ++b) folds[size_t(b)] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    return folds;
}();

// The character of `text` at `at`, case folded; `at` moves past it.
char32_t nextFolded(std::string_view text, std::size_t& at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
        ++at;
        return asciiFolds[b];
    }
    char32_t c = 0;
    const std::size_t length = text::utf8Sequence(text, at, c);
    if (length == 0) {
        ++at;
        return escapedByteBase + b;
    }
    at += length;
    return foldCase(c);
}

std::size_t nextCharacter(std::string_view text, std::size_t at) {
    char32_t c = 0;
    const std::size_t length = text::utf8Sequence(text, at, c);
    return at + std::max<std::size_t>(length, 1);
}

LikePattern compilePattern(std::u32string_view pattern, std::optional<char32_t> escape) {
    LikePattern compiled{{}, escape};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char32_t c = pattern[i];
        if (escape && c == *escape && i + 1 < pattern.size())
            compiled.items.push_back({PatternItem::Exact, foldCase(pattern[++i])});
        else if (c == U'%')
            compiled.items.push_back({PatternItem::AnyRun, 0});
        else if (c == U'_')
            compiled.items.push_back({PatternItem::AnyOne, 0});
        else
            compiled.items.push_back({PatternItem::Exact, foldCase(c)});
    }
    return compiled;
}

// Greedy matching that falls back to the last '%' is complete for these two wildcards. After
// a '%' an ASCII letter is sought byte by byte: no other character folds to one, and an ASCII
// byte is never inside a longer sequence.
bool matches(const std::vector<PatternItem>& pattern, std::string_view text) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t lastRun = none;
    std::size_t resumeAt = 0;
    auto seekAfterRun = [&] {
        if (p >= pattern.size() || pattern[p].kind != PatternItem::Exact || pattern[p].c >= 0x80) return true;
        const auto sought = static_cast<unsigned char>(pattern[p].c);
        while (t < text.size()) {
            const auto b = static_cast<unsigned char>(text[t]);
            if (b < 0x80 && asciiFolds[b] == sought) break;
            ++t;
        }
        resumeAt = t;
        return t < text.size();
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p].kind == PatternItem::AnyRun) {
            lastRun = p++;
            resumeAt = t;
            if (!seekAfterRun()) break;
            continue;
        }
        if (p < pattern.size()) {
            std::size_t after = t;
            const char32_t c = nextFolded(text, after);
            if (pattern[p].kind == PatternItem::AnyOne || pattern[p].c == c) {
                ++p;
                t = after;
                continue;
            }
        }
        if (lastRun == none) return false;
        p = lastRun + 1;
        t = resumeAt = nextCharacter(text, resumeAt);
        if (!seekAfterRun()) break;
    }
    while (p < pattern.size() && pattern[p].kind == PatternItem::AnyRun) ++p;
    return p == pattern.size();
}

void deletePattern(void* pattern) {
    delete static_cast<LikePattern*>(pattern);
}

std::string_view textView(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, std::size_t(sqlite3_value_bytes(value))) : std::string_view();
}

// SQLite calls like(pattern, text[, escape]) for `text LIKE pattern [ESCAPE escape]`.
void like(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    std::optional<char32_t> escape;
    if (argc == 3) {
        std::u32string given = decodeUtf8(textView(argv[2]));
        if (given.size() != 1) return resultError(context, "LIKE", "ESCAPE には 1 文字を指定してください。");
        escape = given[0];
    }
    const std::string_view text = textView(argv[1]);
    const auto* kept = static_cast<const LikePattern*>(sqlite3_get_auxdata(context, 0));
    if (kept && kept->escape == escape) return sqlite3_result_int(context, matches(kept->items, text) ? 1 : 0);
    auto compiled = std::make_unique<LikePattern>(compilePattern(decodeUtf8(textView(argv[0])), escape));
    sqlite3_result_int(context, matches(compiled->items, text) ? 1 : 0);
    // Last: SQLite may delete it at once.
    sqlite3_set_auxdata(context, 0, compiled.release(), deletePattern);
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
