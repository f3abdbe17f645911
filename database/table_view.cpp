#include "table_view.h"

#include <sqlite3.h>

namespace pdx::db {
namespace {

bool isLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Letters (any non-ASCII character counts as one), digits and '_', not starting with a
// digit, and no word of the SQL language.
bool plainIdentifier(const std::string& name) {
    if (name.empty() || !isLetter(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!isLetter(static_cast<unsigned char>(c)) && !isDigit(static_cast<unsigned char>(c))) return false;
    return !sqlite3_keyword_check(name.data(), int(name.size()));
}

// Quoted with `open` and `close`, a closing mark inside doubled.
std::string quoted(const std::string& name, char open, char close) {
    std::string out(1, open);
    for (char c : name) {
        out += c;
        if (c == close) out += close;
    }
    return out + close;
}

}  // namespace

std::string tableStatement(const std::string& tableName) {
    if (plainIdentifier(tableName)) return "select * from " + tableName;
    // The statement's parameter scan skips quoted text but not brackets, where a colon would
    // start a parameter reference; such a name goes in backquotes.
    if (tableName.find(':') != std::string::npos) return "select * from " + quoted(tableName, '`', '`');
    return "select * from " + quoted(tableName, '[', ']');
}

std::string recordCountText(int64_t count) {
    return "   レコード数 : " + std::to_string(count);
}

TableShown showTable(DbQuery& query, const std::string& tableName) {
    query.close();
    query.setSql({tableStatement(tableName)});
    query.open();
    TableShown shown;
    query.getFieldNames(shown.fieldNames);
    shown.recordCountText = recordCountText(query.recordCount());
    return shown;
}

}  // namespace pdx::db
