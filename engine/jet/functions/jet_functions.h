#pragma once

struct sqlite3;

namespace pdx::sql {

// Adds Jet's scalar functions to a connection and replaces LIKE with Jet's
// case-insensitive one (% and _ wildcards, Unicode case, ESCAPE). Also adds
// jet_intdiv(a, b), which translateJet writes for a \ b.
// Where SQLite already behaves as Jet (ABS, IIF) its own function is kept.
// Throws SqlError when SQLite refuses a registration.
void registerJetFunctions(sqlite3* db);

}  // namespace pdx::sql
