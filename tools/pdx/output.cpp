/*
 * Turns rows of cells into CSV lines or JSON arrays. A header is written as a row of text cells,
 * and each row is built whole in line_, handed to the stream in one write and cleared for the
 * next.
 */
#include "output.h"

#include <ostream>

namespace pdxtool {

void RowWriter::jsonString(const std::string& s) {
    static const char* hex = "0123456789abcdef";
    line_ += '"';
    for (char c : s) {
        // Unsigned, because where char is signed the bytes of a UTF-8 character would be negative
        // and pass for control characters below.
        auto u = uint8_t(c);
        if (c == '"' || c == '\\') {
            line_ += '\\';
            line_ += c;
        } else if (c == '\n')
            line_ += "\\n";
        else if (c == '\r')
            line_ += "\\r";
        else if (c == '\t')
            line_ += "\\t";
        else if (u < 0x20) {
            line_ += "\\u00";
            line_ += hex[u >> 4];
            line_ += hex[u & 15];
        } else
            line_ += c;
    }
    line_ += '"';
}

void RowWriter::header(const std::vector<std::string>& names) {
    std::vector<Cell> cells;
    for (const auto& n : names) cells.push_back({Cell::Kind::Text, n});
    row(cells);
}

void RowWriter::row(const std::vector<Cell>& cells) {
    if (format_ == Format::Csv) {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) line_ += ',';
            // An empty text (not NULL) is written as "" so that it reads back apart from NULL.
            pdxexport::appendCsvField(line_, cells[i].text, cells[i].kind == Cell::Kind::Text);
        }
        line_ += "\r\n";
        flush();
        return;
    }
    line_ += '[';
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) line_ += ',';
        switch (cells[i].kind) {
            case Cell::Kind::Null:
                line_ += "null";
                break;
            case Cell::Kind::Number:
            case Cell::Kind::Boolean:
                // Written without quotes or escapes, so the cell's text must already be a valid
                // JSON number, true or false.
                line_ += cells[i].text;
                break;
            case Cell::Kind::Text:
                jsonString(cells[i].text);
                break;
        }
    }
    line_ += "]\n";
    flush();
}

void RowWriter::flush() {
    out_.write(line_.data(), std::streamsize(line_.size()));
    line_.clear();
}

}  // namespace pdxtool
