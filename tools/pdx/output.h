#pragma once
// Result output of the command line: CSV (RFC 4180) or JSON Lines.
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/paradox/format/value.h"
#include "export/cell_text.h"

namespace pdxtool {

using pdxexport::base64;
using pdxexport::Cell;
using pdxexport::toCell;

enum class Format { Csv, Json };

class RowWriter {
public:
    RowWriter(std::ostream& out, Format format) : out_(out), format_(format) {}
    void header(const std::vector<std::string>& names);
    void row(const std::vector<Cell>& cells);

private:
    void jsonString(const std::string& s);
    void flush();
    std::ostream& out_;
    Format format_;
    std::string line_;  // the row being built, written whole
};

}  // namespace pdxtool
