#pragma once
// A query's values as the table's fields hold them. SQL sees a table's dates, times and
// timestamps as ISO text and its logical values as 0 and 1 (sqlForm); a column that shows a
// field as it is (its declared type says which) gives them back in the field's own kind, so
// that any query shows them as the table view does.
//
// An expression has no field, so nothing says what its values are: text in the very forms SQL
// gives a date (YYYY-MM-DD) or a timestamp (YYYY-MM-DD HH:MM:SS[.mmm]) is taken for one, as a
// date function's result or the max() of a date column is; anything else stays as SQL
// computed it.
#include <string_view>

#include "engine/paradox/format/value.h"
#include "engine/sql/result.h"

namespace pdx::sql {

// The value a field of `declaredType` holds for `sql`; text in no such form stays text.
Value fieldValue(std::string_view declaredType, Value sql);
// The value of column `column` for `sql`: an expression's when it declares no type.
Value columnValue(const ResultColumn& column, Value sql);

}  // namespace pdx::sql
