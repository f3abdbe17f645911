/*
 * Converts what SQL returned into the kind a table field holds. columnValue picks the way: a
 * declared type decides the parser in fieldValue, and without one expressionValue goes by the
 * shape of the text. A value that does not parse comes back unchanged, so these conversions never
 * turn into errors.
 */
#include "column_values.h"

namespace pdx::sql {
namespace {

// `parsed` when there is one, else `sql` as it was.
template <class T>
Value orSql(const std::optional<T>& parsed, Value&& sql) {
    if (parsed) return *parsed;
    return std::move(sql);
}

Value expressionValue(Value sql) {
    const auto* text = std::get_if<std::string>(&sql);
    // Long enough for a date, short enough for a timestamp with milliseconds.
    if (!text || text->size() < 10 || text->size() > 23) return sql;
    // `text` points into `sql`; orSql takes a reference, so nothing is moved out before the parser
    // has read it.
    if (text->size() == 10) return orSql(parseDate(*text), std::move(sql));
    // In "2024-01-31 08:05:00" index 10 is the space after the date; with a "T" there the text
    // stays text.
    if ((*text)[10] != ' ') return sql;
    return orSql(parseTimestamp(*text), std::move(sql));
}

}  // namespace

Value fieldValue(std::string_view declaredType, Value sql) {
    // Other integers, such as 2 or -1, stay integers even in a BOOLEAN column.
    if (const auto* i = std::get_if<int64_t>(&sql); i && declaredType == "BOOLEAN" && (*i == 0 || *i == 1))
        return *i == 1;
    const auto* text = std::get_if<std::string>(&sql);
    if (!text) return sql;
    if (declaredType == "DATE") return orSql(parseDate(*text), std::move(sql));
    if (declaredType == "TIME") return orSql(parseTime(*text), std::move(sql));
    if (declaredType == "TIMESTAMP") return orSql(parseTimestamp(*text), std::move(sql));
    return sql;
}

Value columnValue(const ResultColumn& column, Value sql) {
    if (column.declaredType.empty()) return expressionValue(std::move(sql));
    return fieldValue(column.declaredType, std::move(sql));
}

}  // namespace pdx::sql
