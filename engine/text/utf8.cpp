/*
 * Decodes and checks UTF-8 directly from the bytes, one sequence at a time. The validity scan
 * advances by each decoded length, while the character count checks nothing and skips continuation
 * bytes.
 */
#include "utf8.h"

namespace pdx::text {

std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Tested before any trail byte is read, so a sequence cut off by the end of the text is
    // refused.
    if (len == 0 || i + len > s.size()) return 0;
    static const char32_t kLead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    cp = b & kLead[len];
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The bytes C0 80 decode to 0, below the 0x80 that two bytes need, so they are refused.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::size_t firstInvalidUtf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8Sequence(s, i, cp);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace pdx::text
