// Finding the code page a table's text is in (text_code_page.h).
#include "engine/paradox/table/text_code_page.h"

#include <algorithm>
#include <cstdint>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace pdx {
namespace {

enum class Script { None, Latin, Greek, Cyrillic, Hebrew, Arabic, Thai, Kana, Han, Hangul };

// The script of a letter beyond ASCII; None for anything else.
Script scriptOf(char32_t c) {
    if (c == 0xD7 || c == 0xF7) return Script::None;  // × ÷
    if ((c >= 0xC0 && c <= 0x24F) || c == 0xAA || c == 0xBA || c == 0xB5) return Script::Latin;
    if (c >= 0x370 && c <= 0x3FF && c != 0x37E && c != 0x387) return Script::Greek;
    if (c >= 0x400 && c <= 0x52F && !(c >= 0x482 && c <= 0x489)) return Script::Cyrillic;
    if (c >= 0x5D0 && c <= 0x5EA) return Script::Hebrew;
    if (c >= 0x620 && c <= 0x64A) return Script::Arabic;
    if (c >= 0xE01 && c <= 0xE4E) return Script::Thai;
    if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F)) return Script::Kana;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return Script::Han;
    if (c >= 0xAC00 && c <= 0xD7A3) return Script::Hangul;
    return Script::None;
}

bool isAsciiLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Signs beyond ASCII that ordinary text holds: spaces, dashes, quotes, the ellipsis, the
// numero, the bullet, the euro, the degree, CJK punctuation and full-width forms.
bool isCommonSign(char32_t c) {
    return c == 0xA0 || c == 0xAB || c == 0xBB || c == 0xA9 || c == 0xAE || c == 0xB0 || c == 0xB7 ||
           (c >= 0x2010 && c <= 0x2026) || c == 0x2116 || c == 0x20AC || c == 0x2022 ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65);
}

// How unlike text `utf8` reads: a sign no text holds, a word mixing scripts, or a word of
// Latin letters none of which is ASCII (what text of another script looks like read in a
// Latin code page) each count one.
int64_t oddities(std::string_view utf8) {
    int64_t odd = 0;
    Script script = Script::None;
    bool asciiLetters = false, mixed = false;
    int64_t wordLetters = 0;
    auto endWord = [&] {
        if (mixed || (script == Script::Latin && !asciiLetters && wordLetters > 1)) odd += wordLetters;
        script = Script::None;
        asciiLetters = mixed = false;
        wordLetters = 0;
    };
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const size_t n = text::utf8Sequence(utf8, i, c);
        i += n ? n : 1;
        if (isAsciiLetter(c)) {
            asciiLetters = true;
            ++wordLetters;
            if (script != Script::None && script != Script::Latin) mixed = true;
            continue;
        }
        const Script s = c < 0x80 ? Script::None : scriptOf(c);
        if (s == Script::None) {
            endWord();
            if (c >= 0x80 && !isCommonSign(c)) ++odd;
            continue;
        }
        if (script != Script::None && script != s) mixed = true;
        if (asciiLetters && s != Script::Latin) mixed = true;
        script = s;
        ++wordLetters;
    }
    endWord();
    return odd;
}

// The oddities of every text value of `db` read in `codePage`; nullopt when one does not
// decode.
std::optional<int64_t> oddnessIn(const std::filesystem::path& db, int codePage, const EngineContext& context) {
    const Table table(db, Table::Options{codePage}, context);
    const Table::ReadScope scope(table);
    std::vector<int> textFields;
    for (size_t f = 0; f < table.schema().fields.size(); ++f) {
        const FieldType t = table.schema().fields[f].type;
        if (t == FieldType::Alpha || t == FieldType::Memo) textFields.push_back(int(f));
    }
    int64_t odd = 0;
    for (int64_t r = 0; r < table.recordCount(); ++r) {
        const std::string raw(table.rawRecord(r));
        for (int f : textFields) {
            const FieldRead read = table.readValue(raw, f);
            if (!read.exact()) return std::nullopt;
            if (const auto* s = std::get_if<std::string>(&read.value)) odd += oddities(*s);
        }
    }
    return odd;
}

}  // namespace

const std::vector<int>& offeredCodePages() {
    // The more common first: where two read as well (ASCII letters with a few accents), the
    // first is told.
    static const std::vector<int> pages = {1252, 1251, 1250, 932, 936, 850, 437, 852, 866, text::kHpRoman8};
    return pages;
}

std::optional<int> codePageThatReads(const std::filesystem::path& db, const EngineContext& context) {
    int declared = 0;
    try {
        declared = Table(db, context).header().textCodePage();
    } catch (const Error&) {
        return std::nullopt;
    }
    std::optional<int> best;
    int64_t fewest = 0;
    for (int cp : offeredCodePages()) {
        if (cp == declared || !text::isSupportedCodePage(cp)) continue;
        std::optional<int64_t> odd;
        try {
            odd = oddnessIn(db, cp, context);
        } catch (const Error&) {
            continue;  // its field names do not decode in it, or the table cannot be read at all
        }
        if (odd && (!best || *odd < fewest)) {
            best = cp;
            fewest = *odd;
        }
    }
    return best;
}

std::string codePageHint(const std::string& table, int declared, int found) {
    const std::string cp = std::to_string(found);
    return table + ": 文字列がヘッダの示すコードページ " + std::to_string(declared) + " では読めません。コードページ " +
           cp + " ならすべての値を読めます（pdx では --codepage " + cp +
           " を付けて、ウィンドウでは「ファイル」の「文字コードを指定して開き直す」で " + cp +
           " を選んで開いてください。その間、テーブルは読むだけになります）";
}

}  // namespace pdx
