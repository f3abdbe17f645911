#pragma once
// Statements that change the folder's tables themselves, carried out by the engine on the
// files: CREATE TABLE, DROP TABLE, ALTER TABLE ADD/DROP COLUMN, SELECT ... INTO.
#include <optional>
#include <string_view>

#include "engine/sql/connection.h"

namespace pdx::sql {

// Carries out `sql` (already in SQLite's dialect) when it is such a statement and refreshes
// the connection's catalogue; nullopt when it is not one. Throws SqlError.
// Whether runDdl() would carry out `sql`; nothing is run. Throws SqlError for an INTO clause
// that runDdl() would refuse.
bool isDdl(std::string_view sql);
std::optional<Outcome> runDdl(Connection& connection, std::string_view sql);

}  // namespace pdx::sql
