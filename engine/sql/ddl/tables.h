#pragma once
// The folder's tables as the DDL statements see them: names a new table may have, the table a
// statement names, and creating one. Faults throw SqlError.
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/sql/connection.h"
#include "engine/sql/ddl/parser.h"

namespace pdx::sql::ddl {

// Throws SqlError when `name` cannot be a table's file name.
void checkTableName(const std::string& name);

// The catalogue entry of an existing table; throws when there is none.
CatalogEntry existingTable(const Connection& conn, const std::string& name);

// Whether the folder holds a .DB of that name (any case).
bool tableExists(const Connection& conn, const std::string& name);

// Throws the SqlError that says a table of that name is there already; when it cannot be
// read, the message says so and how to take it away.
[[noreturn]] void refuseExisting(const Connection& conn, const std::string& name);

// The SqlError for a table the engine refused to create: the table's name, then the engine's
// reason without its own "cannot create" opening, so the user reads it once.
SqlError cannotCreate(const std::string& name, const ValueError& e);

// A connection opened in a code page reads every table's text in it, and a table read in
// another code page than its own is only read: these throw the message a write to it gets.
// For an existing table (a damaged one that cannot be opened is left to the caller):
void refuseOtherCodePage(const Connection& conn, const CatalogEntry& entry);
// For a new table, which gets the code page createTable gives by default:
void refuseNewTableInOtherCodePage(const Connection& conn, const std::string& name);

// Creates the files of a new table, first clearing what an interrupted drop left of one of
// the same name.
void createNewTable(const Connection& conn, const std::string& name, const TableDef& def);

}  // namespace pdx::sql::ddl
