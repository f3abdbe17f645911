#pragma once
// Cell values as the grid shows them, and the text a user types turned back into a value.
//
// Shown: NULL as empty text; dates, times and timestamps as Japanese users write them
// (2020/01/02, 10:30:00, 2020/01/02 10:30:00); numbers in the shortest form that reads back the same; logical values
// as "True" or "False"; byte values and binary blobs as "(BLOB)"; text as it is.
//
// Typed (the field's type taken from the column's declared type): empty text is NULL for
// every type. Integers and numbers in decimal, surrounding spaces ignored; decimals as
// decimal text; logical as true/false, はい/いいえ, yes/no or 1/0 (ASCII case ignored);
// dates as y-m-d or y/m/d; times as h:mm[:ss[.mmm]]; timestamps as a date, optionally
// followed by a space or 'T' and a time. Text fields take the text unchanged.
#include <optional>
#include <string>
#include <string_view>

#include "engine/paradox/format/value.h"

namespace pdx::db {

std::string displayText(const pdx::Value& value);

// A blob column (other than memo text) cannot take typed text.
bool acceptsText(std::string_view declaredType);

// The value for `text` in a column of `declaredType`, or nullopt when the text is no value of
// that type; `expected` then says (in Japanese) what the column takes.
struct Converted {
    std::optional<pdx::Value> value;
    std::string expected;
};
Converted valueFromText(std::string_view declaredType, std::string_view text);

}  // namespace pdx::db
