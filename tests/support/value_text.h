#pragma once
// Engine values in the text forms `pdx dump` prints, for comparing with other readers.
#include <optional>
#include <string>

#include "engine/paradox/format/value.h"

namespace pdxtest {

// nullopt for NULL. Integers in decimal, doubles in shortest round-trip form, BCD as its
// text, true/false, ISO dates and times, base64 for Bytes, UTF-8 text as it is.
std::optional<std::string> dumpText(const pdx::Value& v);

// A short description for failure messages: the text in brackets, or NULL.
std::string describe(const pdx::Value& v);

}  // namespace pdxtest
