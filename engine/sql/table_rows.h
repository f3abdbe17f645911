#pragma once
// The result of a query that picks records of one table as they are, such as
//   SELECT name, city FROM 顧客 WHERE city = '東京' ORDER BY name
// It is run with each record's position as a hidden last column, so that its rows stay tied
// to their records and can be edited: each change is written through the table writer at
// once (after checking that the record still holds the values shown), and the query is run
// again so that the rows show what the table now holds.
#include <filesystem>
#include <memory>
#include <vector>

#include <string>
#include <string_view>
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/context.h"

#include "engine/sql/result.h"

struct sqlite3;

namespace pdx::sql {

class ExactDecimals;

// The statement with the record position put last among the columns, or empty when `sql` is
// not a plain query over one table (a join, grouping, DISTINCT, a compound query ...).
std::string withRecordPositions(std::string_view sql);

// Runs `positioned` (from withRecordPositions). Returns nullptr when its columns do not all
// come straight from one of `tables` (the SQL tables and their files); the caller then runs
// the original statement. `decimals`: the connection's notes, for BCD fields' exact digits;
// `spill`: where the rows go beyond the memory bound.
std::unique_ptr<Result> openTableRows(sqlite3* db, const std::string& positioned,
                                      const std::vector<CatalogEntry>& tables, const EngineContext& context,
                                      ExactDecimals* decimals = nullptr, const SpillPlace& spill = {});

}  // namespace pdx::sql
