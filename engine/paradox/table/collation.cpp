#include "engine/paradox/table/collation.h"

#include <algorithm>

#include "engine/paradox/format/header.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

// Kinds of characters. Any other byte is a kind of its own: Other + the byte.
enum Kind : int {
    End = 0,            // the NUL that pads a text field: the text has ended
    Digit = 1,          // 0-9
    Upper = 2,          // A-Z
    Lower = 3,          // a-z
    LatinUpper = 4,     // code page 1252: À..Þ but ×
    LatinLower = 5,     // code page 1252: ß..ÿ but ÷
    CyrillicUpper = 6,  // code page 866: А..Я
    CyrillicLower = 7,  // code page 866: а..п, р..я
    Other = 0x100,
};
constexpr int Hyphen = Other + '-';

enum Family : int { Ansi1252 = 1252, Dos850 = 850, Dos866 = 866 };

struct Known {
    const char* name;
    int family;
    std::vector<std::pair<int, int>> pairs;
    bool asciiCapitalsOnly = false;
};

// What the stored order of the sample tables shows for each sort order: the kinds of the two
// characters where neighbouring keys first differ, every time in the order of their bytes.
// DBWINUS0: 8 keyed tables and their secondary indexes (Cyrillic text typed in 1252, digits,
//           a lowercase letter before À); ANSII850: 6 tables and indexes; intl850: two copies of
//           one table; ANSIINTL: one table; cyrr: a table of 605 Russian names in code page 866.
// Only DBWINUS0 has case-insensitive indexes over text above 0x7F (CalculN.XG0, TelephNum.XG0:
// 1252 letters of both cases from 0xC0 up, stored as typed).
const std::vector<Known>& knownOrders() {
    static const std::vector<Known> orders = {
        {"DBWINUS0",
         Ansi1252,
         {{Digit, Digit},
          {Upper, Upper},
          {LatinUpper, LatinUpper},
          {LatinLower, LatinLower},
          {Upper, Hyphen},
          {Lower, LatinUpper},
          {Upper, LatinUpper}},
         true},
        {"ANSII850", Ansi1252, {{Digit, Digit}, {Upper, Upper}, {Lower, Lower}}},
        {"ANSIINTL", Ansi1252, {{Upper, Upper}}},
        {"intl850", Dos850, {{Upper, Upper}, {Lower, Lower}}},
        {"cyrr", Dos866, {{CyrillicUpper, CyrillicUpper}, {CyrillicLower, CyrillicLower}, {CyrillicLower, Hyphen}}},
    };
    return orders;
}

}  // namespace

Collation Collation::bytes() {
    return Collation("ascii", 0, {}, false);
}

std::optional<Collation> Collation::named(std::string_view name) {
    if (text::equalIgnoreCase(name, "ascii")) return bytes();
    for (const auto& k : knownOrders()) {
        if (!text::equalIgnoreCase(name, k.name)) continue;
        std::vector<std::pair<int, int>> pairs;
        for (auto [a, b] : k.pairs) pairs.push_back({std::min(a, b), std::max(a, b)});
        return Collation(k.name, k.family, std::move(pairs), k.asciiCapitalsOnly);
    }
    return std::nullopt;
}

std::optional<Collation> Collation::forHeader(const TableHeader& h) {
    if (h.sortsAsAscii()) return bytes();
    return named(h.sortOrderName);
}

int Collation::kindOf(uint8_t c) const {
    if (c == 0) return End;
    if (c >= '0' && c <= '9') return Digit;
    if (c >= 'A' && c <= 'Z') return Upper;
    if (c >= 'a' && c <= 'z') return Lower;
    if (family_ == Ansi1252 && c >= 0xC0 && c <= 0xDE && c != 0xD7) return LatinUpper;
    if (family_ == Ansi1252 && c >= 0xDF && c != 0xF7) return LatinLower;
    if (family_ == Dos866 && c >= 0x80 && c <= 0x9F) return CyrillicUpper;
    if (family_ == Dos866 && ((c >= 0xA0 && c <= 0xAF) || (c >= 0xE0 && c <= 0xEF))) return CyrillicLower;
    return Other + c;
}

bool Collation::known(uint8_t a, uint8_t b) const {
    if (pairs_.empty()) return true;
    int ka = kindOf(a), kb = kindOf(b);
    if (ka == End || kb == End) return true;
    const std::pair<int, int> p{std::min(ka, kb), std::max(ka, kb)};
    return std::find(pairs_.begin(), pairs_.end(), p) != pairs_.end();
}

Collation::Result Collation::compareField(FieldType type, std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x == y) continue;
        if (type == FieldType::Alpha && !known(x, y)) return {0, Unknown{x, y}};
        return {x < y ? -1 : 1, std::nullopt};
    }
    return {a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0, std::nullopt};
}

Collation::Result Collation::compareKeys(const std::vector<Field>& fields, std::string_view a,
                                         std::string_view b) const {
    size_t at = 0;
    for (const auto& f : fields) {
        const size_t w = size_t(f.width());
        Result r = compareField(f.type, a.substr(at, w), b.substr(at, w));
        if (r.order != 0 || r.unknown) return r;
        at += w;
    }
    return {};
}

}  // namespace pdx
