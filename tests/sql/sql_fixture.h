#pragma once
// A small folder of Paradox tables for the SQL tests, made with createTable + TableWriter, and
// the same rows in a plain SQLite database file for the sqlite3 shell to answer from.
//
//   顧客   keyed on id (Long), code page 932 names and cities, negative and zero keys, NULLs
//   orders unkeyed: Date, Time, Currency, Logical and Memo fields (one memo long enough for the .MB)
//   lines  keyed on (order_no Long, line_no Short)
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"
#include "engine/sql/result.h"
#include "support/process.h"

namespace sqltest {

struct FixtureTable {
    std::string name;
    std::vector<pdx::Field> fields;
    int keyFields = 0;
    std::vector<std::vector<pdx::Value>> rows;  // in key order for keyed tables
};

const std::vector<FixtureTable>& fixtureTables();

// Creates the table's files in `folder` and writes its rows in one commit.
void writeParadoxTable(const std::filesystem::path& folder, const FixtureTable& table);
// Writes every fixture table into `folder`.
void writeParadoxFixture(const std::filesystem::path& folder);
// A SQLite database file holding the same tables (same declared column types) and rows.
void writeSqliteFixture(const std::filesystem::path& file);

pdx::Value date(int y, int m, int d);
pdx::Value timeOfDay(int h, int m, int s, int ms = 0);

// A result as the sqlite3 shell's -csv mode prints it, parsed back into fields.
std::vector<std::vector<pdxtest::CsvField>> csvCells(const pdx::sql::Result& result);
// Rows joined by ';', values by ',', NULL as NULL (for short expected results).
std::string rowsText(const pdx::sql::Result& result);

}  // namespace sqltest
