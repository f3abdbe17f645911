#pragma once
// Reading UTF-8, the engine's text inside.
#include <cstddef>
#include <string_view>

namespace pdx::text {

// Length of the UTF-8 sequence at s[i], with its code point in cp, or 0 when the bytes there
// are not well-formed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp);

// Offset of the first byte that is not well-formed UTF-8, or npos.
std::size_t firstInvalidUtf8(std::string_view s);

// The characters of UTF-8 text, counted by the bytes that start a sequence.
std::size_t characterCount(std::string_view utf8);

}  // namespace pdx::text
