/*
 * Turns a table value into a kind and its text, with one visitor overload for each type it may
 * hold; binary data goes through the base64 encoder. Quoting for CSV is a separate step that sees
 * only text, not the kind.
 */
#include "cell_text.h"

#include <cstdint>

namespace pdxexport {

std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero, and padding fills the group to four characters: the
        // single byte 0x4D becomes "TQ==".
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Cell toCell(const pdx::Value& v) {
    using K = Cell::Kind;
    struct Visitor {
        Cell operator()(std::monostate) const { return {K::Null, ""}; }
        Cell operator()(bool b) const { return {K::Boolean, b ? "true" : "false"}; }
        Cell operator()(int64_t i) const { return {K::Number, std::to_string(i)}; }
        Cell operator()(double d) const {
            // JSON has no NaN or infinity: those go out as text.
            std::string s = pdx::formatDouble(d);
            // NaN fails d == d; an infinity passes that but fails the second test, since infinity
            // minus itself is NaN.
            bool finite = d == d && d - d == 0;
            return {finite ? K::Number : K::Text, s};
        }
        Cell operator()(const std::string& s) const { return {K::Text, s}; }
        Cell operator()(const pdx::Decimal& d) const { return {K::Text, d.text}; }
        Cell operator()(pdx::Date d) const { return {K::Text, pdx::formatDate(d)}; }
        Cell operator()(pdx::Time t) const { return {K::Text, pdx::formatTime(t)}; }
        Cell operator()(pdx::Timestamp t) const { return {K::Text, pdx::formatTimestamp(t)}; }
        Cell operator()(const pdx::Bytes& b) const { return {K::Text, base64(b.data)}; }
    };
    return std::visit(Visitor{}, v);
}

void appendCsvField(std::string& line, std::string_view s, bool quoteEmpty) {
    // With quoteEmpty off, an empty text adds nothing to the line; a"b goes out as "a""b".
    bool quote = (quoteEmpty && s.empty()) || s.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote) {
        line += s;
        return;
    }
    line += '"';
    for (char c : s) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

}  // namespace pdxexport
