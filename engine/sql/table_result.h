#pragma once
// The result of `select * from T`: a lazy view over the table file itself. Opening it costs
// the table's header and block directory; rows are decoded as they are asked for. It can be
// edited when the table can be written: each change is written and committed at once.
//
// A change finds its record where the view shows it; in a keyed table, a record that another
// writer's insert or delete has moved since is found again by its primary key. Either way the
// record must still hold the bytes the view read (optimistic locking). When another program
// rebuilds the table with other fields, the view's cells and edits are refused with a message
// that says so: its rows no longer fit the columns it has.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/paradox/format/context.h"
#include "engine/sql/result.h"

namespace pdx {
class Table;
class TableWriter;
struct Schema;
}  // namespace pdx

namespace pdx::sql {

// The column that shows field `field` of `table`.
ResultColumn tableColumn(const Table& table, int field);

class TableScan;

class TableResult : public Result {
public:
    // `codePage`, when non-zero, reads the text in that code page (the view is then read-only).
    // The view reads and writes through `context` (the default one when empty), which it keeps.
    explicit TableResult(const std::filesystem::path& table, int codePage = 0,
                         std::shared_ptr<const EngineContext> context = {});
    ~TableResult() override;

    const std::vector<ResultColumn>& columns() const override { return columns_; }
    int64_t rowCount() const override;
    Value value(int64_t row, int column) const override;
    FieldRead read(int64_t row, int column) const override;
    std::shared_ptr<const void> holdReads() const override;

    bool canModify() const override { return readOnly_.empty(); }
    std::string readOnlyReason() const override;
    int64_t updateRow(int64_t row, const std::vector<Value>& values, const std::vector<bool>& keep = {}) override;
    int64_t insertRow(const std::vector<Value>& values) override;
    void deleteRow(int64_t row) override;

private:
    friend class TableScan;
    // Where the record shown at `row` is in the file now; throws when it was changed.
    int64_t recordPosition(pdx::TableWriter& writer, int64_t row) const;
    std::string shownBytes(int64_t row) const;
    // The bytes of `row` as the view shows them, read under `scope`'s lock.
    const std::string& rowBytes(int64_t row) const;
    void reopen();
    // Throws when the table's fields are no longer those the view opened with.
    void checkFields(const Schema& now) const;

    std::filesystem::path path_;
    int codePage_ = 0;
    std::shared_ptr<const EngineContext> context_;
    std::unique_ptr<Table> table_;
    // Rows the view shows: counted when it opened or last reopened after its own edit, so that
    // another program's change never moves rows under a grid without notice.
    int64_t rowCount_ = 0;
    std::vector<ResultColumn> columns_;
    std::unique_ptr<Schema> opened_;  // the fields the columns show
    mutable uint64_t checkedGeneration_ = 0;
    std::string readOnly_;
    size_t keyWidth_ = 0;  // bytes of the primary key at the start of a record; 0 unkeyed
    // The bytes of the rows handed out, as they were read: the optimistic check compares the
    // record with these, since the file under the view may have changed since (bounded; a row
    // not kept is compared with what the file holds under the view's block directory).
    // A row keeps showing these bytes after another program's change, until the view's own
    // next edit reopens it; rows not read yet come from the table as it is then.
    mutable std::unordered_map<int64_t, std::string> seen_;
};

// The records of `view` in order under one read lock, held from the first row to the last: one
// state of the table, as pdx dump reads it, no lock taken for each value and no row kept.
std::unique_ptr<RowCursor> scanTable(std::unique_ptr<TableResult> view);

}  // namespace pdx::sql
