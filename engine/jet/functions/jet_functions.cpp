/*
 * Registers the text, date and number functions on one connection, one group per call.
 */
#include "engine/jet/functions/jet_functions.h"

#include "engine/jet/functions/function_support.h"

namespace pdx::sql {

void registerJetFunctions(sqlite3* db) {
    detail::defineTextFunctions(db);
    detail::defineDateFunctions(db);
    detail::defineNumberFunctions(db);
}

}  // namespace pdx::sql
