#pragma once
// The work of a click on a table in the table list: the query is opened on every row of the
// table, and the field list and the record count are read from it. The window shows them.
#include <cstdint>
#include <string>
#include <vector>

#include "database/db_query.h"

namespace pdx::db {

// "select * from " and the table's name. A name that is not a plain identifier (a space, a
// character of SQL's own, a leading digit, a reserved word) is bracketed, with any ']' in it
// doubled, so that it reaches the engine as a name and never as SQL text. A name with a colon
// is backquoted instead (with '`' doubled), since a colon in brackets starts a parameter.
std::string tableStatement(const std::string& tableName);

// "   レコード数 : N", the text status panel 1 shows for N rows.
std::string recordCountText(int64_t count);

struct TableShown {
    std::vector<std::string> fieldNames;  // the result's columns, in order
    std::string recordCountText;
};

// Closes the query, sets its statement to the table's, opens it and reads its columns and
// count. The engine's error passes through; the query is closed then.
TableShown showTable(DbQuery& query, const std::string& tableName);

}  // namespace pdx::db
