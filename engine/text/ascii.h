#pragma once
// Case in ASCII only, whatever the process locale: for file names, extensions, SQL keywords
// and field names, where Paradox folds A-Z and nothing else.
#include <string>
#include <string_view>

namespace pdx::text {

std::string asciiUpper(std::string_view s);

// Ordering and equality with A-Z and a-z taken as the same; other bytes compare as they are.
bool lessIgnoreCase(std::string_view a, std::string_view b);
bool equalIgnoreCase(std::string_view a, std::string_view b);

}  // namespace pdx::text
