/*
 * Turns a data source's notices into Qt model signals over a sliding window of its rows, and reads
 * cells from the data set only when a view asks. start_ and count_ describe the window, and the
 * translation between table rows and model rows rests on them. A change of the rows comes in two
 * halves: rowsAboutToChange() notes in pending_ what it does to the window and opens Qt's begin
 * call, then rowsChanged() adjusts the window and makes the matching end call. Typing goes the
 * other way, through flags() and setData() into the data set's row buffer.
 */
#include "grid_model.h"

#include <algorithm>
#include <utility>

#include "database/field_text.h"
#include "engine/error.h"

namespace pdx::widgets {
namespace {

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

// Counted in UTF-16 units; a longer memo is cut here in its tooltip.
constexpr int kMemoTipLength = 2000;

bool sameType(const std::string& declared, const char* type) {
    return declared == type;
}

}  // namespace

const QString GridModel::kBrowseMark = QStringLiteral("▶");
const QString GridModel::kEditMark = QStringLiteral("I");
const QString GridModel::kInsertMark = QStringLiteral("*");
const QString GridModel::kUnreadable = QString::fromUtf8(pdx::kUnreadableMark);
const QString GridModel::kMoreLinesMark = QStringLiteral(" …");
const QColor GridModel::kNotExactColour = QColor(0xC0, 0x00, 0x00);

GridModel::GridModel(db::DataSource& source, QObject* parent) : QAbstractTableModel(parent), source_(source) {
    // The handlers capture this, so their ids are kept for the destructor to unsubscribe.
    subscriptions_ = {
        source_.onRowsAboutToChange([this](const db::RowsChange& c) { rowsAboutToChange(c); }),
        source_.onRowsChanged([this](const db::RowsChange& c) { rowsChanged(c); }),
        source_.onDataChanged([this](int64_t row) { dataSetDataChanged(row); }),
        source_.onRowChanged([this](int64_t row) { dataSetRowChanged(row); }),
        source_.onStateChanged([this](db::DataSetState) { indicatorChanged(indicatorRow_); }),
    };
    // The source may be open already; the window is then placed here without waiting for a Reset
    // notice.
    if (active()) {
        indicatorRow_ = dataSet()->currentRow();
        placeWindowAround(indicatorRow_);
    }
}

GridModel::~GridModel() {
    for (int id : subscriptions_) source_.unsubscribe(id);
}

bool GridModel::active() const {
    return dataSet() && dataSet()->active();
}

// Without a handler the failure is dropped silently.
void GridModel::reportError(const std::exception& e) const {
    if (onError_) onError_(QString::fromStdString(pdx::messageOf(e)));
}

int64_t GridModel::tableRows() const {
    return active() ? dataSet()->rowCount() : 0;
}

// With start_ 40000 and count_ 65536, table row 70000 is model row 30000 and row 39999 gives -1.
// The check comes before the cast, so only a small difference is narrowed to int.
int GridModel::modelRow(int64_t row) const {
    return row >= start_ && row < start_ + count_ ? int(row - start_) : -1;
}

// Centres the window on the row, then pushes it back inside the table. Of 1000000 rows, row 500000
// gives start_ 467232, while row 999999 is held at 934464 so that the window stays full. A table
// smaller than the window starts at 0 and is shown whole; a row of -1 also gives 0.
void GridModel::placeWindowAround(int64_t row) {
    const int64_t rows = tableRows();
    start_ = std::clamp<int64_t>(row - kWindowRows / 2, 0, std::max<int64_t>(0, rows - kWindowRows));
    count_ = int(std::min<int64_t>(kWindowRows, rows - start_));
}

// An edge of the window that is also the table's edge does not count as near. With start_ 467232
// and a full window ending at 532768, rows before 475424 or past 524576 are too near.
bool GridModel::windowShows(int64_t first, int64_t count) const {
    const int64_t end = start_ + count_;
    const bool nearTop = first < start_ + kWindowMargin && start_ > 0;
    const bool nearBottom = first + count > end - kWindowMargin && end < tableRows();
    return !nearTop && !nearBottom;
}

bool GridModel::showRows(int64_t first, int64_t count) {
    // Not while the views hear of a change of the rows: the window moves afterwards.
    if (pending_.kind != Pending::None || windowShows(first, count)) return false;
    // Set around the whole reset, since DbGrid::selectionChanged() asks movingWindow() to keep a
    // Ctrl+A selection through it.
    movingWindow_ = true;
    beginResetModel();
    placeWindowAround(first + count / 2);
    endResetModel();
    movingWindow_ = false;
    return true;
}

// A table has no child rows, so a valid parent gets 0, as Qt expects of a flat model.
int GridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !active()) return 0;
    return count_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !active()) return 0;
    return int(dataSet()->fields().size());
}

// Decides by the declared type where there is one, which needs no reading of the cell. Only a
// column without a type looks at the value, so its cells may be aligned differently from row to
// row.
bool GridModel::rightAligned(const QModelIndex& index) const {
    const std::string& type = dataSet()->fields()[size_t(index.column())].declaredType;
    for (const char* number : {"SMALLINT", "INTEGER", "COUNTER", "DOUBLE", "CURRENCY", "DECIMAL"})
        if (sameType(type, number)) return true;
    // An expression's values are numbers or not one by one.
    if (!type.empty()) return false;
    const pdx::Value value = cellAt(index).value;
    return std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value) ||
           std::holds_alternative<pdx::Decimal>(value);
}

bool GridModel::isMemo(int column) const {
    return active() && column >= 0 && size_t(column) < dataSet()->fields().size() &&
           sameType(dataSet()->fields()[size_t(column)].declaredType, "LONGTEXT");
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !active()) return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (rightAligned(index) ? Qt::AlignRight : Qt::AlignLeft));
    // Roles not answered here leave before cellAt(), so they cost no read of the data set.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole && role != Qt::ForegroundRole)
        return {};
    // Answered before the cell is asked for, so a table with a problem is not read for its text.
    // The edit role gets an empty QVariant.
    if (!problem_.isEmpty()) {
        if (role == Qt::ForegroundRole) return kNotExactColour;
        return role == Qt::ToolTipRole ? problem_ : (role == Qt::DisplayRole ? kUnreadable : QVariant());
    }
    const db::Cell cell = cellAt(index);
    // The exchange runs only for a cell with undecoded text, so the first such cell sends the
    // signal and later ones stay quiet until a Reset clears the flag. The flag is mutable because
    // data() is const.
    if (!cell.notExact.empty() && !std::exchange(toldNotDecoded_, true))
        emit const_cast<GridModel*>(this)->textNotDecoded();
    // An empty QVariant leaves the view its own text colour.
    if (role == Qt::ForegroundRole) return cell.exact() ? QVariant() : QVariant(kNotExactColour);
    if (!cell.readable())
        return role == Qt::ToolTipRole ? qt(cell.error) : (role == Qt::DisplayRole ? kUnreadable : QVariant());
    QString text = qt(cell.text);
    // A memo shows its first line in the cell, marked when more follow, and its lines as the
    // tooltip; the editor gets every line.
    const bool moreLines = isMemo(index.column()) && text.contains(QLatin1Char('\n'));
    // One tooltip is chosen by urgency: undecoded text first, then why the data set is read-only,
    // and only then the memo's lines.
    if (role == Qt::ToolTipRole) {
        if (!cell.exact()) return undecodedText(cell.notExact);
        if (!dataSet()->canModify()) return qt(dataSet()->readOnlyReason());
        return moreLines ? QString(text).remove(QLatin1Char('\r')).left(kMemoTipLength) : QVariant();
    }
    // A memo of "a", CR LF, "b" shows as "a" and the mark; the CR is removed because the split is
    // at LF only.
    if (role == Qt::DisplayRole && moreLines)
        text = text.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')) + kMoreLinesMark;
    return text;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !active()) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || size_t(section) >= dataSet()->fields().size()) return {};
        return qt(dataSet()->fields()[size_t(section)].name);
    }
    // Compares with the data set's own current row; indicatorRow_ only remembers which header to
    // repaint.
    if (tableRow(section) != dataSet()->currentRow()) return QString();
    switch (dataSet()->state()) {
        case db::DataSetState::Edit:
            return kEditMark;
        case db::DataSetState::Insert:
            return kInsertMark;
        default:
            return kBrowseMark;
    }
}

// Adds the editable flag to Qt's defaults only when the table, the field and the value all allow
// it. The cell is read last, after the checks that need no read.
Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || !active() || !dataSet()->canModify() || !problem_.isEmpty()) return f;
    const auto& field = dataSet()->fields()[size_t(index.column())];
    if (!db::acceptsText(field.declaredType) || field.readOnly) return f;
    // What is shown of a value not read exactly is not its text: it is not offered for editing.
    if (cellAt(index).exact()) f |= Qt::ItemIsEditable;
    return f;
}

QString GridModel::undecodedText(const std::string& reason) {
    return QStringLiteral("テーブルの文字コードでは読めない文字があります（%1）。ファイル > "
                          "「文字コードを指定して開き直す」で文字コードを選ぶと読めます。")
        .arg(qt(reason));
}

// Goes through the conditions of flags() one by one to find the one that refused, so a condition
// added there needs its message here. An invalid index or a closed data set also gives an empty
// text.
QString GridModel::whyNotEditable(const QModelIndex& index) const {
    if (!index.isValid() || !active() || (flags(index) & Qt::ItemIsEditable)) return {};
    if (!problem_.isEmpty()) return problem_;
    if (!dataSet()->canModify()) return qt(dataSet()->readOnlyReason());
    const auto& field = dataSet()->fields()[size_t(index.column())];
    if (!db::acceptsText(field.declaredType))
        return QStringLiteral("フィールド %1 には文字を入力できません。").arg(qt(field.name));
    if (field.readOnly) return QStringLiteral("フィールド %1 は読み取り専用です。").arg(qt(field.name));
    const db::Cell cell = cellAt(index);
    if (!cell.readable()) return qt(cell.error);
    if (!cell.exact()) return undecodedText(cell.notExact);
    return {};
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !active()) return false;
    db::DataSet& set = *dataSet();
    const std::string text = value.toString().toStdString();
    try {
        // Taken before moveTo(): the window may move along with the current row, and index.row()
        // would then name another row.
        const int64_t row = tableRow(index.row());
        if (row != set.currentRow()) set.moveTo(row);
        const db::Cell cell = set.cell(row, index.column());
        // An editor closed with its text unchanged writes nothing to the row buffer. A cell
        // already typed into is not skipped, even when the text is the same.
        if (!cell.typed && cell.readable() && cell.text == text) return true;
        set.setFieldText(index.column(), text);
    } catch (const std::exception& e) {
        reportError(e);
        return false;
    }
    return true;
}

// Callers must have checked that the data set is active and the index valid.
db::Cell GridModel::cellAt(const QModelIndex& index) const {
    return dataSet()->cell(tableRow(index.row()), index.column());
}

// The data set counts the change in its rows; the model in the window's. A change before the
// window moves it along with its rows; one after it is not the model's.
void GridModel::rowsAboutToChange(const db::RowsChange& c) {
    pending_ = {};
    const int64_t end = start_ + count_;
    switch (c.kind) {
        case db::RowsChange::Insert:
            // With start_ 100 and count_ 50, a row inserted at 99 shifts the window, one at 100 to
            // 150 goes into it (150 as its new last row), and one at 151 leaves it alone.
            if (c.row < start_) {
                pending_ = {Pending::Shift, +1};
            } else if (c.row <= end) {
                pending_.kind = Pending::Insert;
                beginInsertRows({}, int(c.row - start_), int(c.row - start_));
            }
            return;
        case db::RowsChange::Remove:
            if (c.row < start_) {
                pending_ = {Pending::Shift, -1};
            } else if (c.row < end) {
                pending_.kind = Pending::Remove;
                beginRemoveRows({}, int(c.row - start_), int(c.row - start_));
            }
            return;
        case db::RowsChange::Move: {
            const bool fromIn = modelRow(c.row) >= 0, toIn = modelRow(c.to) >= 0;
            if (fromIn && toIn) {
                pending_.kind = Pending::Move;
                // Qt names the row the moved one goes before, counted before the move.
                const int64_t before = c.to > c.row ? c.to + 1 : c.to;
                // With start_ 0, a move from 5 to 9 passes 10 as the place before which the row
                // goes; a move from 9 to 5 passes 5.
                beginMoveRows({}, int(c.row - start_), int(c.row - start_), {}, int(before - start_));
                return;
            }
            // A row moved into or out of the window, or past it: it is read anew where the
            // data set's current row then is, the columns as they were.
            if (!fromIn && !toIn && (c.row < start_) == (c.to < start_)) return;
            pending_.kind = Pending::Move;
            // Also tells rowsChanged() which end call is due, as both ways of moving are noted as
            // Pending::Move. This one covers a move that crosses the window, which shifts the rows
            // shown though neither end is inside.
            movingWindow_ = true;
            beginResetModel();
            return;
        }
        case db::RowsChange::Reset:
            pending_.kind = Pending::Reset;
            beginResetModel();
            return;
    }
}

void GridModel::rowsChanged(const db::RowsChange& c) {
    // Cleared before the end calls, because showRows() refuses to move the window while a change
    // is pending and views may ask for it in answer to them.
    const Pending done = std::exchange(pending_, {});
    switch (done.kind) {
        case Pending::None:
            return;
        case Pending::Shift:
            // The same rows stay at the same model rows, so the views need no signal.
            start_ += done.shift;
            return;
        case Pending::Insert:
            // Counted before the end call, since views ask for rowCount() in answer to it.
            ++count_;
            endInsertRows();
            return;
        case Pending::Remove:
            --count_;
            endRemoveRows();
            return;
        case Pending::Move:
            if (!movingWindow_) {
                endMoveRows();
                return;
            }
            placeWindowAround(c.to);
            endResetModel();
            movingWindow_ = false;
            return;
        case Pending::Reset:
            // What was known of the old rows is forgotten: the indicator, the table's problem and
            // that undecoded text was told. A closed data set leaves a window of 0 rows.
            indicatorRow_ = -1;
            problem_.clear();
            toldNotDecoded_ = false;
            placeWindowAround(active() ? dataSet()->currentRow() : 0);
            endResetModel();
            return;
    }
}

void GridModel::setTableProblem(const QString& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    dataSetDataChanged(-1);
}

void GridModel::dataSetDataChanged(int64_t row) {
    // Both are 0 while the data set is closed, so no index is made for cells that do not exist.
    const int rows = rowCount(), columns = columnCount();
    if (rows == 0 || columns == 0) return;
    // -1: any row may have changed; the views repaint what they show, no more.
    if (row < 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
        return;
    }
    const int shown = modelRow(row);
    if (shown >= 0) emit dataChanged(index(shown, 0), index(shown, columns - 1));
}

// Repaints the header of the row left as well as the one reached, or the old mark would stay on
// screen.
void GridModel::dataSetRowChanged(int64_t row) {
    const int64_t old = indicatorRow_;
    indicatorRow_ = row;
    if (old != row) indicatorChanged(old);
    indicatorChanged(row);
    emit currentRowChanged(row);
}

// A row outside the window has no header to repaint; -1, for no row, is dropped the same way.
void GridModel::indicatorChanged(int64_t row) {
    const int shown = modelRow(row);
    if (shown >= 0) emit headerDataChanged(Qt::Vertical, shown, shown);
}

}  // namespace pdx::widgets
