#pragma once
// A narrowing of a data set's rows to those whose column matches what the user typed, turned
// into a condition with '?' placeholders and the values bound to them: the typed text never
// becomes part of the statement's text.
#include <string>
#include <vector>

#include "engine/paradox/format/value.h"
#include "engine/sql/result.h"

namespace pdx::db {

enum class FilterOperator { Equals, Contains, StartsWith, Range };

struct RowFilter {
    int column = -1;
    FilterOperator op = FilterOperator::Equals;
    std::string value;  // Equals, Contains, StartsWith; Range: the lower end (empty: none)
    std::string upTo;   // Range: the upper end (empty: none)
};

struct FilterCondition {
    std::string where;               // over the column by its bracketed name
    std::vector<pdx::Value> values;  // one for each '?' of `where`, in order
};

// Whether a column's values have an order that a range can use (numbers, dates, times).
bool takesRange(const pdx::sql::ResultColumn& column);

// Throws pdx::Error with a Japanese message naming the value that is no value of the column's
// type, or an operator the column cannot take.
FilterCondition filterCondition(const pdx::sql::ResultColumn& column, const RowFilter& filter);

}  // namespace pdx::db
