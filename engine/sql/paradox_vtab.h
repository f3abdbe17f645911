#pragma once
// The SQLite virtual table module "paradox": one Paradox table file as an SQL table.
//
//   CREATE VIRTUAL TABLE "Orders" USING paradox('/data/ORDERS.DB');
//   CREATE VIRTUAL TABLE "Notes" USING paradox('/data/NOTES.DB', 1251);  -- text read as 1251
//
// Rows are the table's records in table order; the rowid is the record's position when the
// statement began. Alpha and Memo are TEXT; Short, Long and Autoincrement INTEGER; Number,
// Currency and BCD REAL (the digits of each BCD value handed out are noted in the connection's
// ExactDecimals, for its results to show); Logical 1/0; Date, Time and Timestamp ISO text;
// blobs BLOB.
// Equality and ranges on the first key field, and rowid lookups, are planned as index scans.
// INSERT, UPDATE and DELETE collect their rows and are written together through the table
// writer when SQLite syncs the statement's transaction, so a statement is all or nothing.
#include <sqlite3.h>

#include <map>
#include <string>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"

namespace pdx {
class Table;
}

namespace pdx::sql {

class ExactDecimals;
class Session;

// The tables the module has declared on one connection, by their SQL names, each as the module
// holds it open: what a result asks of a table's fields is answered without reading its files.
class DeclaredTables {
public:
    // The table declared as `name` (any case when no name matches exactly); null when none is.
    // Its header is the one its last read found.
    const Table* find(const std::string& name) const;

    void add(const std::string& name, const Table* table) { tables_[name] = table; }
    void remove(const std::string& name) { tables_.erase(name); }

private:
    std::map<std::string, const Table*> tables_;
};

// The tables declared with the module read and write through `context`, their changes held by
// `session`; these, `decimals` and `declared` (when given) outlive them. `declared` is kept up
// to date with them.
void registerParadoxModule(sqlite3* db, const EngineContext& context, Session& session,
                           ExactDecimals* decimals = nullptr, DeclaredTables* declared = nullptr);

// A field's value as SQL sees it: NULL, an integer, a real, text or a blob.
Value sqlForm(const Value& v);
// The double nearest to a BCD value.
double realOf(const Decimal& d);

// Why a table read in a code page other than its own is not changed, in Japanese.
std::string otherCodePageReason(const Table& table);

// The declared SQL type of a field ("TEXT", "INTEGER", "DATE", "BOOLEAN", ...).
const char* declaredType(pdx::FieldType type);

}  // namespace pdx::sql
