#pragma once

#include <string>
#include <string_view>

namespace pdx::sql {

// UTF-8 to code points and back without loss: a byte that is not part of valid UTF-8
// becomes U+DC80..U+DCFF and is written back as the same byte.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

// Simple (one to one) case mapping for Latin, Greek, Cyrillic and full-width Latin,
// independent of the process locale.
char32_t upperCase(char32_t c);
char32_t lowerCase(char32_t c);
// The form two characters share when they differ only in case: lowerCase(upperCase(c)),
// looked up in a table.
char32_t foldCase(char32_t c);

std::string upperUtf8(std::string_view text);
std::string lowerUtf8(std::string_view text);

}  // namespace pdx::sql
