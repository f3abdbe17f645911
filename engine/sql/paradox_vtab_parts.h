#pragma once
// What the files of the "paradox" module share (see paradox_vtab.h for what it does):
//   paradox_vtab.cpp        the module itself: declaring a table's columns, registering
//   paradox_vtab_plan.cpp   xBestIndex, and the plan's arguments turned into a range of rows
//   paradox_vtab_scan.cpp   the cursor: filtering, stepping, handing values to SQLite
//   paradox_vtab_write.cpp  INSERT, UPDATE and DELETE staged and committed with the statement
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/exact_decimals.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/sql/session.h"

namespace pdx::sql::vtab {

// Plans xBestIndex hands to xFilter.
constexpr int FullScan = 0, RowidLookup = 1, KeyRange = 2;
// Bits of a key range plan: which bounds are given, and whether they include the bound.
constexpr int HasLower = 4, LowerInclusive = 8, HasUpper = 16, UpperInclusive = 32;
// idxStr of a key range built from one equality constraint (one argument for both bounds).
constexpr const char* kEquality = "eq";

struct Vtab : sqlite3_vtab {
    Vtab(const EngineContext& context, Session& session) : context(context), session(session) {}
    const EngineContext& context;
    // Holds the writers of the changes (session.h), across statements within a transaction.
    Session& session;
    std::filesystem::path path;
    std::string name;                    // the SQL table's
    DeclaredTables* declared = nullptr;  // where the connection finds it by name
    int codePage = 0;                    // non-zero: the code page the user chose for the text
    // Opened once; it reads its header again whenever a scope finds the files changed.
    std::unique_ptr<Table> table;
    Schema schema;
    bool keySearch = false;  // whether the key search may answer constraints on the first key field
    int64_t pendingInserts = 0;
    // Per field: where the exact text of each BCD value handed out is noted while a result
    // wants it; null for other fields, or when the connection keeps no notes.
    std::vector<ExactDecimals::Field*> exact;

    Table& reader() {
        if (!table) table = std::make_unique<Table>(path, Table::Options{codePage}, context);
        return *table;
    }
};

// How the cursor hands a field to SQLite: straight from the record's bytes (an integer, or
// Alpha text of ASCII in a code page that keeps ASCII), or decoded as a Value.
struct PlainField {
    enum Kind : uint8_t { Decoded, Integer, AsciiText };
    Kind kind = Decoded;
    uint8_t width = 0;    // bytes in the record
    uint32_t offset = 0;  // of the field in the record
};

struct Cursor : sqlite3_vtab_cursor {
    int64_t row = 0, end = 0;
    size_t recordSize = 0;
    std::vector<PlainField> plain;  // per field, for the table as the filter found it
    // The table's SHARED lock from the filter to the end of the rows: one state of the table
    // for the whole scan.
    std::unique_ptr<Table::ReadScope> scope;
    // The records of the block holding `row`, copied, so that other cursors on the same table
    // (a self-join) cannot move them away.
    std::string block;
    int64_t blockFirst = 0, blockEnd = 0;
    std::string_view raw;  // the current record, inside `block`
    // Within a transaction that changed the table: its writer, which the rows are read through.
    const TableWriter* source = nullptr;

    // Comparisons the cursor tests itself (see pushDownComparisons).
    struct Test {
        int column;
        int op;
        Value value;  // int64_t or double
    };
    std::vector<Test> tests;
};

inline Vtab& vtabOf(sqlite3_vtab* v) {
    return *static_cast<Vtab*>(v);
}
inline Cursor& cursorOf(sqlite3_vtab_cursor* c) {
    return *static_cast<Cursor*>(c);
}

// Sets the table's error message for SQLite; returns SQLITE_ERROR.
int fail(sqlite3_vtab* v, const std::string& message);

// SQLite's value as a value of field `f`.
Value fromSqlite(sqlite3_value* v, const Field& f);

// paradox_vtab_plan.cpp
int bestIndex(sqlite3_vtab* v, sqlite3_index_info* info);
// The tests idxStr names, with their values from `argv` starting at `arg`.
std::vector<Cursor::Test> pushedTests(const char* idxStr, int arg, int argc, sqlite3_value** argv);
// Narrows the cursor's [row, end) by a key range plan.
void narrow(Cursor& c, Vtab& vt, int plan, bool equality, sqlite3_value** argv);

// paradox_vtab_scan.cpp
int open(sqlite3_vtab* v, sqlite3_vtab_cursor** out);
int close(sqlite3_vtab_cursor* c);
int filter(sqlite3_vtab_cursor* cur, int plan, const char* idxStr, int argc, sqlite3_value** argv);
int next(sqlite3_vtab_cursor* cur);
int eof(sqlite3_vtab_cursor* cur);
int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i);
int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out);

// paradox_vtab_write.cpp
int update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* newRowid);
int begin(sqlite3_vtab* v);
int sync(sqlite3_vtab* v);
int commit(sqlite3_vtab* v);
int rollback(sqlite3_vtab* v);

}  // namespace pdx::sql::vtab
