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

std::string bracketed(const std::string& name) {
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

}  // namespace

std::string tableStatement(const std::string& tableName) {
    return "select * from " + (plainIdentifier(tableName) ? tableName : bracketed(tableName));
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
