#pragma once
// The rows of a data set as a Qt table model, kept in step through the data source's notices:
// rows inserted, removed and moved reach the views as Qt's begin/end pairs, changed rows as
// dataChanged; only opening and closing reset the model.
//
// The model asks the data set for a cell only when a view asks for it, so a view that paints
// thirty rows of a million-record table reads thirty rows. Cells come from DataSet::cell(),
// which does not throw: an unreadable cell shows as such, with its error as the tooltip; text
// that does not decode shows what does, both in kNotExactColour and neither editable.
//
// The vertical header is the row indicator: the current row shows where the data set is and
// whether its row is being edited or inserted.
//
// A view keeps a little for each of its model's rows (Qt's header some bytes a row), so the
// model shows a window of at most kWindowRows rows of the data set, starting at windowStart():
// model row r is the data set's row windowStart() + r. The grid moves the window as it scrolls
// and as the current row moves; a move resets the model (movingWindow() tells such a reset
// from a change of the rows themselves). Everything the data set counts in its own rows (the
// current row, the notices) is turned into model rows here.
#include <QAbstractTableModel>
#include <QColor>
#include <functional>

#include "database/data_source.h"

namespace pdx::widgets {

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // What the indicator shows for the current row in each state.
    static const QString kBrowseMark, kEditMark, kInsertMark;
    // What follows the first line of a memo of more lines.
    static const QString kMoreLinesMark;
    // What an unreadable cell shows.
    static const QString kUnreadable;
    // The text colour of a cell that does not show its stored value: unreadable, or text with
    // bytes its code page does not decode (shown as 〓). Its tooltip says why.
    static const QColor kNotExactColour;

    // The most rows the model shows at once, and how near the window's edge a shown row may
    // come before the window moves (unless the edge is the table's).
    static constexpr int kWindowRows = 65536;
    static constexpr int kWindowMargin = 8192;

    explicit GridModel(db::DataSource& source, QObject* parent = nullptr);
    ~GridModel() override;

    db::DataSet* dataSet() const { return source_.dataSet(); }
    bool active() const;
    // Failures of setData() (a refused value, a failed post) are told here.
    void setErrorHandler(std::function<void(const QString&)> handler) { onError_ = std::move(handler); }
    void reportError(const std::exception& e) const;

    // The data set's rows (a new row included); 0 while it is closed.
    int64_t tableRows() const;
    int64_t windowStart() const { return start_; }
    int64_t tableRow(int modelRow) const { return start_ + modelRow; }
    // The model row that shows the data set's row `row`; -1 outside the window.
    int modelRow(int64_t row) const;
    // Moves the window, if need be, so that it shows the data set's rows [first, first + count)
    // away from its edges. Whether it moved.
    bool showRows(int64_t first, int64_t count);
    // Whether the window shows those rows away from its edges as it is.
    bool windowShows(int64_t first, int64_t count) const;
    bool movingWindow() const { return movingWindow_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Puts typed text into the data set's row buffer (moving there first if need be). Text
    // equal to what the cell shows changes nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // A table that can no longer be read: every cell shows kUnreadable with `problem` as its
    // tooltip and none is editable, until the rows are read again (a reset). Empty clears it.
    void setTableProblem(const QString& problem);
    const QString& tableProblem() const { return problem_; }

    // Why the cell at `index` takes no typing (a table that cannot be changed, a field that
    // takes no text, a value not read exactly); empty when it does.
    QString whyNotEditable(const QModelIndex& index) const;
    // What a cell of text that the table's code page does not decode says about `reason`.
    static QString undecodedText(const std::string& reason);

    // Whether cells of `column` take multi-line text (memos).
    bool isMemo(int column) const;

signals:
    // The data set's current row (in its own rows), -1 for none.
    void currentRowChanged(qint64 row);
    // A cell was shown with text its code page does not decode: once after each reset of the
    // rows, from inside a view's painting (connect queued to do more than take note).
    void textNotDecoded();

private:
    void rowsAboutToChange(const db::RowsChange& change);
    void rowsChanged(const db::RowsChange& change);
    void dataSetDataChanged(int64_t row);
    void dataSetRowChanged(int64_t row);
    void indicatorChanged(int64_t row);
    bool rightAligned(const QModelIndex& index) const;
    // The data set's cell shown at `index`.
    db::Cell cellAt(const QModelIndex& index) const;
    // A window of up to kWindowRows rows around `row`, within the data set's rows.
    void placeWindowAround(int64_t row);
    // Turns one change of the data set's rows into the model's, before and after it.
    void windowChangeBefore(const db::RowsChange& change);
    void windowChangeAfter();

    db::DataSource& source_;
    std::vector<int> subscriptions_;
    std::function<void(const QString&)> onError_;
    int64_t indicatorRow_ = -1;  // the data set's row whose indicator shows
    QString problem_;
    int64_t start_ = 0;  // the data set's row model row 0 shows
    int count_ = 0;      // the model's rows
    // What the change being announced does to the window once made.
    struct Pending {
        enum Kind { None, Insert, Remove, Move, Reset, Shift } kind = None;
        int64_t shift = 0;  // Shift: rows before the window came (+1) or went (-1)
    } pending_;
    bool movingWindow_ = false;
    mutable bool toldNotDecoded_ = false;
};

}  // namespace pdx::widgets
