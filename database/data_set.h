#pragma once
// The data set the grid and the navigator work on: an open result, a current row and a state.
//
// Rows are those of the result; while a new row is being inserted it stands among them at
// its insert position, so `rowCount()` and the row numbers the views use include it, while
// `recordCount()` counts only the rows the result holds. Typed cell text goes into a row
// buffer; Post writes the row through the result at once. Moving to another row posts a row
// with typed values first and drops an edited or new row without any. A failing write
// leaves the buffer and the state as they were, so the user can correct and post again.
//
// Views hear of every change through their DataSource: rows inserted, removed and moved as
// pairs of notices with their positions, then the changed cells, the current row and the
// state. Only opening and closing, or a table found changed under the data set after a
// write, replace all rows at once.
//
// Bof and Eof follow the usual data-set meaning, for loops such as `while (!eof()) next();`:
// Bof is set by opening, First and a Prior that cannot move; Eof by Last and a Next that
// cannot move; any move that succeeds clears them. Both are set for an empty data set.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/result.h"

namespace pdx::db {

class DataSource;
// One row inserted, removed or moved, in rows as the views count them (a new row included);
// or every row replaced (a result opened or closed, or a table that changed under the view).
struct RowsChange {
    enum Kind { Insert, Remove, Move, Reset };
    Kind kind = Reset;
    int64_t row = -1;  // the row inserted, removed or moved
    int64_t to = -1;   // Move: the moved row's position afterwards
    bool operator==(const RowsChange&) const = default;
};

// One cell as a view shows it, read without throwing.
struct Cell {
    std::string text;    // the typed text of the row being edited, else the value's text
    pdx::Value value;    // the stored value; NULL for a new row's cells and unreadable cells
    bool typed = false;  // `text` is typed and not yet posted
    std::string error;   // why the cell cannot be read (a damaged table, a missing row)
    // Set when `text` is not the stored value: text its code page does not decode, shown with
    // 〓 for each byte that did not; it says why. Such a cell is shown, never written back.
    std::string notExact;
    bool readable() const { return error.empty(); }
    bool exact() const { return error.empty() && notExact.empty(); }
};

enum class DataSetState { Inactive, Browse, Edit, Insert };

// Which navigator buttons can be used now.
struct NavigatorButtons {
    bool first = false, prior = false, next = false, last = false;
    bool insert = false, remove = false, post = false;
    bool operator==(const NavigatorButtons&) const = default;
};

class DataSet {
public:
    // `name` prefixes the data set's own errors ("ADOQuery1: ...").
    explicit DataSet(std::string name);
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const std::string& name() const { return name_; }
    bool active() const { return result_ != nullptr; }
    DataSetState state() const { return state_; }
    // Drops the result and any unposted row.
    void close();

    // Fields of the result. The following need an open data set and throw DbError otherwise.
    const std::vector<pdx::sql::ResultColumn>& fields() const;
    int64_t recordCount() const;
    int64_t rowCount() const;
    int64_t currentRow() const { return current_; }  // -1 when there is no row
    // The rows as stored (no typed text, no new row), for reading them all; nullptr when closed.
    const pdx::sql::Result* result() const { return result_.get(); }
    // The cell as the grid shows it: typed text in the row being edited, else the value's text.
    std::string displayText(int64_t row, int column) const;
    // The stored value; NULL for the cells of a new row.
    pdx::Value value(int64_t row, int column) const;
    // The cell for a model's data(), which must not throw: a closed data set, a row or column
    // out of range or an unreadable value comes back with `error` set.
    Cell cell(int64_t row, int column) const noexcept;
    bool isNewRow(int64_t row) const { return state_ == DataSetState::Insert && row == current_; }

    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    bool isEmpty() const { return !active() || rowCount() == 0; }
    bool canModify() const { return active() && result_->canModify(); }
    // One lock and one state of the files for a run of reads; see Result::holdReads. Null
    // when no result is open.
    std::shared_ptr<const void> holdReads() const { return active() ? result_->holdReads() : nullptr; }
    // Why the open result cannot be changed, in the engine's words; empty when it can.
    std::string readOnlyReason() const;
    // Whether the row buffer holds typed text.
    bool modified() const;
    NavigatorButtons navigatorButtons() const;

    void first();
    void prior();
    void next();
    void last();
    void moveTo(int64_t row);

    // Editing. Each throws the result's reason when it cannot be modified.
    void edit();
    void setFieldText(int column, const std::string& text);
    // Writes `value` into field `column` of the current row at once (a blob read from a file),
    // its other fields as stored. Refused while a row is being edited or inserted.
    void writeFieldValue(int column, pdx::Value value);
    // Forgets the typed text of one cell (Esc on a changed cell).
    void revertField(int column);
    void insert();
    void append();
    void post();
    void cancel();
    // Deletes the current row (the window has asked first); a new row is dropped instead.
    void deleteRecord();

    // Views subscribe through a DataSource; these keep its list.
    void addSource(DataSource* source);
    void removeSource(DataSource* source);

protected:
    // Opens on `result` at its first row.
    void setResult(std::unique_ptr<pdx::sql::Result> result);
    // Puts `fresh`, the same statement run again, in place of the result while no row is being
    // edited (throws otherwise). The current row stays on its record, found by the primary key
    // where the result has one, else at its position clamped to the rows there are now. The
    // views hear of one reset: a view keeps its scroll position itself. `reordered`: the same
    // rows in another order, where a result without a key finds the record by all its values;
    // `guess`, where the record is likely to be now (looked at first).
    void replaceResult(std::unique_ptr<pdx::sql::Result> fresh, bool reordered = false, int64_t guess = -1);
    [[noreturn]] void fail(const std::string& message) const;
    void requireActive() const;

private:
    struct Snapshot {
        DataSetState state;
        int64_t current;
    };
    Snapshot snapshot() const { return {state_, current_}; }
    // Tells the sources what changed since `before`; `dataChanged` is the row touched, -1 all.
    void notify(const Snapshot& before, std::optional<int64_t> dataChanged = std::nullopt);
    // Tells the sources of a change to the rows around `make`, which makes it.
    void changeRows(const RowsChange& change, const std::function<void()>& make);
    // Tells the sources of a change a write has made already. While they hear of it before,
    // the data set shows its rows as they were: `rowsBefore` of them, each where it stood.
    void announceMade(const RowsChange& change, int64_t rowsBefore);
    // A row as the sources still count it, while announceMade() runs, to the row it is now
    // (below 0: the removed row).
    int64_t rowNow(int64_t row) const;
    // Drops the new row being inserted; the row after it, or else the last, becomes current.
    void dropNewRow();
    // After a write that should have left `expected` records: a result with another count
    // was changed under the data set as well, and the views are told to read every row again.
    bool followsWrite(int64_t expected);

    void requireModifiable() const;
    // Where the record at `row` of the current result stands in `fresh`.
    int64_t rowIn(const pdx::sql::Result& fresh, int64_t row, bool wholeRow, int64_t guess) const;
    void checkRow(int64_t row) const;
    // The value shown at `row` as the data set now counts rows.
    pdx::Value storedValue(int64_t row, int column) const;
    // The result's row shown at `row`; -1 for the new row.
    int64_t resultRow(int64_t row) const;
    // Where the rows of the result moved when the row being edited was written.
    struct RowShift {
        int64_t inserted = -1;                 // a new row landed here
        int64_t movedFrom = -1, movedTo = -1;  // a changed key moved a row
        // `row` (a position before the write) after the write.
        int64_t follow(int64_t row) const;
    };
    // Posts or drops the row being edited before a move; the current row follows the record.
    // Tells the sources of the rows it moves or drops.
    RowShift leaveRow();
    // Writes the row buffer (or an empty new row) and moves the current row to the record.
    // The row to write: its values, and the columns that keep their stored bytes (untouched
    // cells whose value could not be read exactly).
    struct RowValues {
        std::vector<pdx::Value> values;
        std::vector<bool> keep;
    };
    RowShift writeRow(const RowValues& row);
    void dropBuffer();
    void tellData(int64_t row);
    void placeAt(int64_t row);
    void startInsert(int64_t at);
    RowValues bufferedValues() const;

    std::string name_;
    std::unique_ptr<pdx::sql::Result> result_;
    DataSetState state_ = DataSetState::Inactive;
    int64_t current_ = -1;
    bool bof_ = true, eof_ = true;
    std::vector<std::optional<std::string>> buffer_;  // typed text per column of the current row
    std::vector<DataSource*> sources_;
    std::optional<int64_t> rowsBefore_;  // set while the sources hear of a made change before it
    std::optional<RowsChange> made_;
    bool rowsAnnounced_ = false;  // rows changed since the last notify()
};

}  // namespace pdx::db
