#pragma once
// The data grid (DBGrid1): a table view over a data source's data set.
//
// One column per field, headed by its name; a row indicator at the left; cells edited in
// place, each committed cell going into the data set's row buffer. The view's current row
// is the data set's: moving it moves the data set, which posts a row left with typed text.
//
// The current cell and its row indicator always stand on the data set's current row, within
// the selection (cells or rows the user chose around it, else the current cell alone); moving
// to another row keeps the column, and a new row starts in its first cell that takes text.
//
// A click on a column's heading sorts the rows by it (the engine sorts: see DbQuery::sortBy),
// a second click the other way, a third goes back to the statement's order; the heading
// shows the order's mark. A row being edited is posted first, and the current record stays
// current. The commands beyond the window's menus (sorting back, copying) are actions of the
// grid: its context menu lists its actions, so the window may add its own.
//
// Keys: Ins inserts a row at the current one; Down on the last row appends one; Ctrl+Del
// deletes the current row after asking; Esc undoes the current cell's typed text or, on an
// unchanged cell, cancels the row's edit or insertion.
//
// A typed value that the table's code page holds only in another form (code page 932: 〜 as
// ～) is stored in that form once the user agrees; otherwise the editor stays open with the
// typed text, and whatever would have posted the row waits.
//
// Rows have one fixed height and nothing sizes itself to its contents, so the view never
// walks the rows: it asks the model for the rows it paints.
//
// The model shows a window of the rows (see GridModel); the vertical scroll bar spans them all,
// its value the data set's row at the top. Scrolling past the window's margin moves the window;
// an open cell editor hands its text to its row first (the row stays in editing, its text kept
// for the post), and a key pressed while the current row is out of the window brings it back.
#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

#include "database/data_source.h"
#include "database/row_filter.h"
#include "widgets/dialogs.h"

namespace pdx::widgets {

class GridModel;

// The question Ctrl+Del and the navigator's Delete ask, and its caption.
extern const QString kDeleteQuestion;
extern const QString kDeleteCaption;

class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);
    ~DbGrid() override;
    using QTableView::edit;

    // Binds the grid to `source` (nullptr: none).
    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return source_; }
    GridModel* gridModel() const { return model_.get(); }
    // Asks before a delete; without one, nothing is deleted.
    void setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
    // Shows a failure (a refused value, a failed post) to the user.
    void setErrorHandler(std::function<void(const QString&)> handler);
    // The text of `editor` to store in cell `index`: `typed`, or its code page form once the
    // user agrees; nullopt when the user declines (the editor then stays open).
    std::optional<QString> textToStore(QWidget* editor, const QModelIndex& index, const QString& typed);

    // What a click on heading `column` does: the next order in turn (ascending, descending, the
    // statement's own).
    void sortByHeading(int column);
    // Back to the statement's order.
    void unsort();
    // The current cell's text, or its whole row with a heading line, to the clipboard as
    // tab-separated text and as an HTML table.
    void copyCell();
    void copyRow();
    // Selection beyond the current cell (see grid_selection.cpp): the selected cells, or every
    // row after Ctrl+A, copied with a heading line; tab-separated text pasted from the current
    // cell on.
    void copySelection();
    void paste();
    void selectAll() override;
    // Only the rows `filter` lets through (nullopt: all again), through the query; a value that
    // does not fit the column is refused before anything changes, then a row being edited is
    // posted first. Whether the rows changed. (grid_search.cpp)
    bool filterRows(const std::optional<db::RowFilter>& filter);
    // Makes `row` of the data set current, in `column`, the view scrolled to it.
    void showRecord(int64_t row, int column);

signals:
    // Typing into a cell that takes none: why, told once for each reason while a result is open.
    void notEditable(const QString& reason);

protected:
    // Opens a cell editor; the first change typed into it puts the row into editing.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyboardSearch(const QString& search) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void followDataSet(int64_t row);
    // Shows the data set's rows from top_ on: the window moved to them if need be, the header
    // and the cells placed, the scroll bar in step.
    void placeRows();
    // The rows the viewport holds.
    int rowsInView() const;
    // The current cell on the data set's row where the window holds it, without scrolling.
    void markCurrent();
    // Sorts through the query, the row being edited posted first.
    void sortRows(int column, bool descending);
    void showSortMark();
    void addCommands();
    void followAfterInput();
    void keepSelectionOnCurrent();
    int firstTypeableColumn() const;
    // Says why the current cell takes no typing, if it takes none; whether it did.
    bool tellNotEditable();
    void startEditing();
    // Hands the open editor's text to the data set; false when the user kept it in the editor.
    bool commitEditor();
    void confirmDelete();
    void escape();
    // Runs a data-set command; a failure is shown and the view goes back to the data set's row.
    void attempt(const std::function<void()>& command);
    db::DataSet* dataSet() const;

    db::DataSource* source_ = nullptr;
    std::unique_ptr<GridModel> model_;
    std::vector<int> subscriptions_;
    Dialogs* dialogs_ = nullptr;
    std::function<void(const QString&)> onError_;
    bool following_ = false;  // the view moves because the data set did
    int column_ = 0;          // the user's column, kept while rows change or are read again
    QStringList told_;        // the reasons notEditable() gave since the result opened
    bool asking_ = false;     // a question about the open editor's text is shown
    QPointer<QWidget> kept_;  // an editor whose text the user chose not to store in another form
    int64_t top_ = 0;         // the data set's row at the top of the view
    bool placing_ = false;    // the scroll bar is being set by the grid, not the user
    bool scrolling_ = false;  // within scrollTo(): the bar counts the window's rows
    bool stayPut_ = false;    // the current cell is set without scrolling to it
    bool allSelected_ = false;  // Ctrl+A: every row of the data set, not only the window's
    bool selectingAll_ = false;
    qsizetype selectedCellCount() const;
};

}  // namespace pdx::widgets
