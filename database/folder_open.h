#pragma once
// The database side of opening a folder of tables: the connection is pointed at the folder,
// its tables are listed, and the query is handed the connection's string so that it works on
// the same folder from then on. The window runs these in its own order, between the steps
// that clear and fill its controls.
#include <cstddef>
#include <string>
#include <vector>

#include "database/db_connection.h"
#include "database/db_query.h"

namespace pdx::db {

// "Data Source=<folder>;Extended Properties="Paradox 5.x;"", the folder unquoted; with a
// code page, "Paradox 5.x;CodePage=N;": every table's text is then read in N (and only read).
std::string folderConnectionString(const std::string& folder, int codePage = 0);

// The folder when it names an existing folder, else the empty string.
std::string existingFolderOrEmpty(const std::string& folder);

// Closes the query (its rows leave the grid) and disconnects the connection.
void leaveFolder(DbQuery& query, DbConnection& connection);

// Sets the provider and the connection string for the folder; connects nothing.
void pointAtFolder(DbConnection& connection, const std::string& folder, int codePage = 0);

// The folder's tables in catalogue order; connects and stays connected. Throws the engine's
// error when the folder cannot be opened.
std::vector<std::string> folderTables(DbConnection& connection);

// Whether the folder's table `name` is password-protected (read from its header; a header
// that cannot be read counts as not: opening the table tells what is wrong with it).
bool isProtectedTable(DbConnection& connection, const std::string& name);

// Gives the query the string and the engine context of the connection, so that it opens its own
// connection like it.
void handOverFolder(const DbConnection& connection, DbQuery& query);

// The table count as the status bar shows it: U+3000, the count, " Tables".
std::string tableCountText(std::size_t count);

}  // namespace pdx::db
