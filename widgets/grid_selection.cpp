// The grid's selection beyond its current cell, and pasting into it.
//
// Cells and rows are selected as in a spreadsheet (Shift or Ctrl and a click, Shift and the
// arrows, a click on the row indicator); the current cell stays the data set's, so typing edits
// it as ever. Ctrl+A selects every row of the data set, not only the rows the view's window
// holds, and nothing is read until they are copied.
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <numeric>
#include <set>

#include "widgets/busy_cursor.h"
#include "widgets/db_grid.h"
#include "widgets/grid_clipboard.h"
#include "widgets/grid_model.h"

namespace pdx::widgets {

qsizetype DbGrid::selectedCellCount() const {
    if (!selectionModel()) return 0;
    qsizetype cells = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection()) cells += qsizetype(range.width()) * range.height();
    return cells;
}

void DbGrid::selectAll() {
    if (!model_ || !dataSet() || !dataSet()->active()) return;
    selectingAll_ = true;
    QTableView::selectAll();
    selectingAll_ = false;
    allSelected_ = true;
}

void DbGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    // A window that moves keeps Ctrl+A's rows selected; the user's next choice does not.
    if (!selectingAll_ && !(model_ && model_->movingWindow())) allSelected_ = false;
}

void DbGrid::copySelection() {
    db::DataSet* set = dataSet();
    if (!set || !set->active() || set->fields().empty()) return;
    std::vector<int64_t> rows;
    std::vector<int> columns;
    if (allSelected_) {
        const QString why = whyNotCopied(set->rowCount());
        if (!why.isEmpty()) {
            if (onError_) onError_(why);
            return;
        }
        rows.resize(size_t(set->rowCount()));
        std::iota(rows.begin(), rows.end(), int64_t(0));
        columns.resize(set->fields().size());
        std::iota(columns.begin(), columns.end(), 0);
    } else {
        // Cells chosen apart are copied as the rectangle of their rows and columns.
        std::set<int64_t> chosenRows;
        std::set<int> chosenColumns;
        for (const QItemSelectionRange& range : selectionModel()->selection()) {
            for (int r = range.top(); r <= range.bottom(); ++r) chosenRows.insert(model_->tableRow(r));
            for (int c = range.left(); c <= range.right(); ++c) chosenColumns.insert(c);
        }
        rows.assign(chosenRows.begin(), chosenRows.end());
        columns.assign(chosenColumns.begin(), chosenColumns.end());
    }
    if (rows.empty() || columns.empty()) return;
    attempt([&] {
        BusyCursor busy;
        toClipboard(cellsWithHeading(*set, rows, columns), true);
    });
}

void DbGrid::paste() {
    db::DataSet* set = dataSet();
    if (!set || !set->active() || set->fields().empty()) return;
    const auto tell = [this](const QString& message) {
        if (onError_) onError_(message);
    };
    if (!set->canModify())
        return tell(QStringLiteral("貼り付けられません: %1").arg(QString::fromStdString(set->readOnlyReason())));
    if (!commitEditor()) return;
    // A new row is where the rows go after the table's: they are added, not written over the
    // record before it.
    const bool adding = set->state() == db::DataSetState::Insert;
    attempt([set] {
        // As moving to another row does: typed text is posted, an untouched new row dropped.
        if (set->state() != db::DataSetState::Browse) set->modified() ? set->post() : set->cancel();
    });
    if (set->state() != db::DataSetState::Browse) return;  // the refused post has been told
    const int64_t row = adding ? set->recordCount() : std::max<int64_t>(0, set->currentRow());
    const int column = std::clamp(column_, 0, int(set->fields().size()) - 1);
    QString outcome;
    {
        BusyCursor busy;
        outcome = pasteRows(*set, row, column, QApplication::clipboard()->text());
    }
    followDataSet(set->currentRow());
    if (!outcome.isEmpty()) tell(outcome);
}

}  // namespace pdx::widgets
