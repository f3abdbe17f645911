#pragma once
// SELECT ... INTO and CREATE TABLE ... AS SELECT: a new table made from a query's rows. Each
// column keeps the field of the table column it comes from when every value fits it; a
// computed column gets a field chosen by the values it gave.
#include <string>

#include "engine/sql/connection.h"

namespace pdx::sql::ddl {

// Runs `select`, creates the table `name` and writes every row into it, all or nothing.
// Throws SqlError.
Outcome selectInto(Connection& conn, const std::string& name, const std::string& select);

}  // namespace pdx::sql::ddl
