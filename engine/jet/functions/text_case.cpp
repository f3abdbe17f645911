/*
 * Maps letter case one code point at a time and converts between UTF-8 and code points. One table
 * of upper-case ranges serves both directions: lowerCase adds a range's delta, and upperCase
 * subtracts it and checks that the result lies in that range. foldCase combines the two and keeps
 * the answers for low code points in a table built on first use. The string functions decode, map
 * and encode again, and bytes that are not valid UTF-8 come through unchanged.
 */
#include "engine/jet/functions/text_case.h"

#include <array>

#include "engine/text/utf8.h"

namespace pdx::sql {
namespace {

// Upper-case letters first..last (every `step`th one) whose lower case is `delta` away.
struct CaseRange {
    char32_t first;
    char32_t last;
    int delta;
    int step;
};

// The break at U+00D7 keeps the multiplication sign from being paired with the division sign, 32
// higher. Step 2 fits blocks where capitals and small letters alternate. Characters outside these
// ranges and their lower-case counterparts, such as U+0130, map to themselves; the final sigma is
// handled apart.
constexpr CaseRange caseRanges[] = {
    {0x0041, 0x005A, 32, 1},    // A-Z
    {0x00C0, 0x00D6, 32, 1},    // À-Ö
    {0x00D8, 0x00DE, 32, 1},    // Ø-Þ
    {0x0100, 0x012E, 1, 2},     // Ā-Į
    {0x0132, 0x0136, 1, 2},     // Ĳ-Ķ
    {0x0139, 0x0147, 1, 2},     // Ĺ-Ň
    {0x014A, 0x0176, 1, 2},     // Ŋ-Ŷ
    {0x0178, 0x0178, -121, 1},  // Ÿ
    {0x0179, 0x017D, 1, 2},     // Ź-Ž
    {0x0386, 0x0386, 38, 1},    // Ά
    {0x0388, 0x038A, 37, 1},    // Έ-Ί
    {0x038C, 0x038C, 64, 1},    // Ό
    {0x038E, 0x038F, 63, 1},    // Ύ-Ώ
    {0x0391, 0x03A1, 32, 1},    // Α-Ρ
    {0x03A3, 0x03AB, 32, 1},    // Σ-Ϋ
    {0x0400, 0x040F, 80, 1},    // Ѐ-Џ
    {0x0410, 0x042F, 32, 1},    // А-Я
    {0x0460, 0x0480, 1, 2},     // Ѡ-Ҁ
    {0x048A, 0x04BE, 1, 2},     // Ҋ-Ҿ
    {0x04C0, 0x04C0, 15, 1},    // Ӏ
    {0x04C1, 0x04CD, 1, 2},     // Ӂ-Ӎ
    {0x04D0, 0x04FE, 1, 2},     // Ӑ-Ӿ
    {0x1E00, 0x1E94, 1, 2},     // Ḁ-Ẕ
    {0x1EA0, 0x1EFE, 1, 2},     // Ạ-Ỿ (Vietnamese)
    {0xFF21, 0xFF3A, 32, 1},    // Ａ-Ｚ
};

constexpr char32_t finalSigma = 0x03C2;
constexpr char32_t capitalSigma = 0x03A3;

bool inRange(const CaseRange& range, char32_t c) {
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. With step 2,
    // U+0101 is 1 past U+0100 and is rejected as a small letter.
    return c >= range.first && c <= range.last && (c - range.first) % range.step == 0;
}

constexpr char32_t escapedByteBase = 0xDC00;

void appendUtf8(std::string& out, char32_t c) {
    // Must precede the three-byte branch, which would otherwise encode U+DCFF as three bytes
    // instead of the single byte 0xFF.
    if (c >= escapedByteBase + 0x80 && c <= escapedByteBase + 0xFF) {
        out += static_cast<char>(c - escapedByteBase);
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <typename Map>
std::string mapUtf8(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decodeUtf8(text)) appendUtf8(out, map(c));
    return out;
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t length = text::utf8Sequence(text, i, c);
        if (length == 0) {
            // Without the unsigned cast a byte above 0x7F could be negative and land below the
            // base. Moving on by one byte lets decoding resume at the next valid sequence.
            out += escapedByteBase + static_cast<unsigned char>(text[i]);
            ++i;
        } else {
            out += c;
            i += length;
        }
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

char32_t upperCase(char32_t c) {
    // U+03C2 less 32 is U+03A2, which no range holds, so the final sigma needs its own case.
    if (c == finalSigma) return capitalSigma;
    for (const CaseRange& range : caseRanges) {
        // Unsigned arithmetic may wrap here: a small c becomes a huge value that fails inRange,
        // and the negative delta of U+0178 adds 121, taking U+00FF to U+0178.
        char32_t candidate = c - static_cast<char32_t>(range.delta);
        if (inRange(range, candidate)) return candidate;
    }
    return c;
}

char32_t lowerCase(char32_t c) {
    for (const CaseRange& range : caseRanges)
        if (inRange(range, c)) return c + static_cast<char32_t>(range.delta);
    return c;
}

// Below this every character the case ranges know; beyond it only full-width Latin.
constexpr char32_t foldTableEnd = 0x1F00;
constexpr char32_t fullWidthUpperA = 0xFF21, fullWidthUpperZ = 0xFF3A;

char32_t foldCase(char32_t c) {
    static const auto table = [] {
        std::array<char16_t, foldTableEnd> folds{};
        // Going up and then down joins both small sigmas: U+03C2 goes to U+03A3 and then U+03C3.
        // Results for these code points fit in 16 bits.
        for (char32_t k = 0; k < foldTableEnd; ++k) folds[k] = char16_t(lowerCase(upperCase(k)));
        return folds;
    }();
    if (c < foldTableEnd) return table[c];
    // Repeats the last row of caseRanges; a new range at or above foldTableEnd needs a case here
    // as well.
    return c >= fullWidthUpperA && c <= fullWidthUpperZ ? c + 32 : c;
}

std::string upperUtf8(std::string_view text) {
    return mapUtf8(text, upperCase);
}

std::string lowerUtf8(std::string_view text) {
    return mapUtf8(text, lowerCase);
}

}  // namespace pdx::sql
