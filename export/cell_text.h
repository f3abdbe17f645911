#pragma once
// The text of a table value as files for other programs carry it, shared by `pdx dump` / `pdx
// sql` and the window's export: numbers in shortest round-trip form, BCD as decimal text,
// dates and times in ISO form, logical values as true/false, blobs and Bytes as base64; and
// the quoting of one CSV field (RFC 4180).
#include <string>
#include <string_view>

#include "engine/paradox/format/value.h"

namespace pdxexport {

// One output value, already in its text form.
struct Cell {
    enum class Kind { Null, Number, Text, Boolean };
    Kind kind = Kind::Null;
    std::string text;
};

Cell toCell(const pdx::Value& v);
std::string base64(std::string_view bytes);

// Appends `s` to `line` as a CSV field: quoted when it holds a comma, a double quote, CR or
// LF (a quote doubled), and when it is empty and `quoteEmpty` (an empty text apart from NULL).
void appendCsvField(std::string& line, std::string_view s, bool quoteEmpty);

}  // namespace pdxexport
