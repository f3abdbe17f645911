#pragma once
// The rows a statement gives: either a lazy view over one table (what `select * from T`
// opens) or a compact copy of every row of any other query, kept in memory up to a bound and
// beyond it in a scratch file; or, for a caller that passes each row on, the rows one at a
// time as SQLite steps, none kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/value.h"

struct sqlite3_stmt;

namespace pdx::sql {

struct ResultColumn {
    std::string name;
    std::string declaredType;  // "TEXT", "INTEGER", "DATE", "BOOLEAN", ... or empty for expressions
    int size = 0;              // characters an Alpha field holds; 0 where the type fixes the size
    bool key = false;          // part of the table's primary key
    bool readOnly = false;     // an expression, or a value the engine assigns (autoincrement)
    bool nullable = true;      // may be left empty
    int codePage = 0;          // a text field of a table that can be edited: the code page it is stored in
};

class Result {
public:
    virtual ~Result() = default;
    virtual const std::vector<ResultColumn>& columns() const = 0;
    virtual int64_t rowCount() const = 0;
    // Values as the engine keeps them: NULL, integers, reals, text, bytes; a table view also
    // gives its dates, times and decimals as such.
    virtual Value value(int64_t row, int column) const = 0;
    // The value as far as it can be read: where value() throws, the reason comes back with
    // what could be read of it (see FieldRead).
    virtual FieldRead read(int64_t row, int column) const;
    // Keeps the reads of a run (a grid's paint, a check of many cells) on one state of the
    // files under one lock, while the returned holder lives: each read takes the lock itself
    // otherwise. Make no change through the result while a holder lives (the change would wait
    // for it), and drop it before the result. Null for rows that are not read from a file.
    virtual std::shared_ptr<const void> holdReads() const { return nullptr; }

    // Editing writes to the table at once. A result that cannot be edited says why.
    virtual bool canModify() const { return false; }
    virtual std::string readOnlyReason() const;
    // Each checks first that the row still holds what it was read with. Returns the row's
    // position afterwards (a changed key moves a row of a keyed table). Columns marked in
    // `keep` keep their stored bytes, whatever `values` holds for them: a value that could not
    // be read exactly is never written back.
    virtual int64_t updateRow(int64_t row, const std::vector<Value>& values, const std::vector<bool>& keep = {});
    // Returns the new row's position.
    virtual int64_t insertRow(const std::vector<Value>& values);
    virtual void deleteRow(int64_t row);
};

// The rows of a query one at a time.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    virtual const std::vector<ResultColumn>& columns() const = 0;
    // Moves to the next row; false after the last. Throws SqlError.
    virtual bool next() = 0;
    // A value of the row next() moved to, as Result::value gives it.
    virtual Value value(int column) const = 0;
};

class ExactDecimals;
struct Statement;

// Where a copy of rows keeps what does not fit in the context's resultMemory: a scratch file in
// `folder` (see SpillFile), which the copy holds until it is dropped. The copy keeps `context`
// (the default one when empty), whose write hook the file's writes go through.
struct SpillPlace {
    std::filesystem::path folder;
    std::shared_ptr<const EngineContext> context;
};

// The column that shows field `field` of table `table` (names as SQL declares them), if the
// folder has them.
using FieldColumns = std::function<std::optional<ResultColumn>(const std::string& table, const std::string& field)>;

// A copy of every row of a prepared statement, stepped to its end. `typedNames` (see
// typedColumnNames) name its expression columns when they match the columns. With `decimals`
// (the connection's notes), a column that shows a BCD field as it is gives each value as the
// Decimal the table holds. Its values are those of the fields its columns show (see
// column_values.h); with `fields`, a column that shows an Alpha field has the field's size.
// Throws SqlError, and IoError when the scratch file fails.
std::unique_ptr<Result> materialize(sqlite3_stmt* statement, const std::vector<std::string>& typedNames = {},
                                    ExactDecimals* decimals = nullptr, const FieldColumns& fields = {},
                                    const SpillPlace& spill = {});

// The rows of `statement` as it steps, with the same columns and values as materialize()
// gives. The cursor keeps the statement; `decimals` must outlive it.
std::unique_ptr<RowCursor> stepRows(std::unique_ptr<Statement> statement,
                                    const std::vector<std::string>& typedNames = {},
                                    ExactDecimals* decimals = nullptr, const FieldColumns& fields = {});

}  // namespace pdx::sql
