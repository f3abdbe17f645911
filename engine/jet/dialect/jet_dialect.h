#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pdx::sql {

// Rewrites the Jet (Access/Paradox) forms users type into SQLite's dialect:
//   SELECT TOP n [PERCENT] ...      -> ... LIMIT n (per SELECT, subqueries included)
//   [name], `name`                  -> "name"
//   #1/2/2020#, #2020-01-02 10:00#  -> '2020-01-02', '2020-01-02 10:00:00'
//   a & b                           -> jet_concat(a, b)  (a NULL side counts as empty text)
//   True / False                    -> 1 / 0
//   DISTINCTROW                     -> DISTINCT
//   a Mod b                         -> jet_mod(a, b)  (whole numbers, bound looser than * and /)
//   a + b, a - b                    -> jet_add(a, b), jet_subtract(a, b)  (date arithmetic)
//   a \ b                           -> jet_intdiv(a, b)
// The jet_ functions are registered by registerJetFunctions; where the operands of & or Mod
// cannot be told apart, SQLite's || or % stands in. Quoted strings, quoted names and
// comments are copied unchanged.
// Throws SqlError for a date literal that is not a valid date or time.
std::string translateJet(std::string_view sql);

}  // namespace pdx::sql

namespace pdx::sql {

// The names of a query's columns as the user typed them: for each item of the outermost
// select list, its text as typed, or an empty string when the item has an alias. SQLite names
// an expression column by its text, which translateJet may have rewritten; these names stand
// in for them. Empty when the items cannot be matched to columns (a * item, a compound query,
// no select list).
std::vector<std::string> typedColumnNames(std::string_view sql);

}  // namespace pdx::sql
