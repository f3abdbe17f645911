#pragma once
// Result output of the command line: CSV (RFC 4180) or JSON Lines.
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/paradox/format/value.h"

namespace pdxtool {

// One output value, already in its text form.
struct Cell {
    enum class Kind { Null, Number, Text, Boolean };
    Kind kind = Kind::Null;
    std::string text;
};

// The text form of a table value: numbers in shortest round-trip form, BCD as decimal text,
// dates and times in ISO form, blobs and Bytes as base64.
Cell toCell(const pdx::Value& v);
std::string base64(const std::string& bytes);

enum class Format { Csv, Json };

class RowWriter {
public:
    RowWriter(std::ostream& out, Format format) : out_(out), format_(format) {}
    void header(const std::vector<std::string>& names);
    void row(const std::vector<Cell>& cells);

private:
    void csvField(const std::string& s, bool quoteEmpty);
    void jsonString(const std::string& s);
    void flush();
    std::ostream& out_;
    Format format_;
    std::string line_;  // the row being built, written whole
};

}  // namespace pdxtool
