#include "grid_model.h"

#include "database/field_text.h"
#include "engine/error.h"

namespace pdx::widgets {
namespace {

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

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
    subscriptions_ = {
        source_.onRowsAboutToChange([this](const db::RowsChange& c) { rowsAboutToChange(c); }),
        source_.onRowsChanged([this](const db::RowsChange& c) { rowsChanged(c); }),
        source_.onDataChanged([this](int64_t row) { dataSetDataChanged(row); }),
        source_.onRowChanged([this](int64_t row) { dataSetRowChanged(row); }),
        source_.onStateChanged([this](db::DataSetState) { indicatorChanged(indicatorRow_); }),
    };
    if (active()) indicatorRow_ = dataSet()->currentRow();
}

GridModel::~GridModel() {
    for (int id : subscriptions_) source_.unsubscribe(id);
}

bool GridModel::active() const {
    return dataSet() && dataSet()->active();
}

void GridModel::reportError(const std::exception& e) const {
    if (onError_) onError_(QString::fromStdString(pdx::messageOf(e)));
}

int GridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !active()) return 0;
    return int(dataSet()->rowCount());
}

int GridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !active()) return 0;
    return int(dataSet()->fields().size());
}

bool GridModel::rightAligned(const QModelIndex& index) const {
    const std::string& type = dataSet()->fields()[size_t(index.column())].declaredType;
    for (const char* number : {"SMALLINT", "INTEGER", "COUNTER", "DOUBLE", "CURRENCY", "DECIMAL"})
        if (sameType(type, number)) return true;
    // An expression's values are numbers or not one by one.
    if (!type.empty()) return false;
    const pdx::Value value = dataSet()->cell(index.row(), index.column()).value;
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
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole && role != Qt::ForegroundRole)
        return {};
    if (!problem_.isEmpty()) {
        if (role == Qt::ForegroundRole) return kNotExactColour;
        return role == Qt::ToolTipRole ? problem_ : (role == Qt::DisplayRole ? kUnreadable : QVariant());
    }
    const db::Cell cell = dataSet()->cell(index.row(), index.column());
    if (role == Qt::ForegroundRole) return cell.exact() ? QVariant() : QVariant(kNotExactColour);
    if (!cell.readable())
        return role == Qt::ToolTipRole ? qt(cell.error) : (role == Qt::DisplayRole ? kUnreadable : QVariant());
    QString text = qt(cell.text);
    // A memo shows its first line in the cell, marked when more follow, and its lines as the
    // tooltip; the editor gets every line.
    const bool moreLines = isMemo(index.column()) && text.contains(QLatin1Char('\n'));
    if (role == Qt::ToolTipRole) {
        if (!cell.exact()) return undecodedText(cell.notExact);
        if (!dataSet()->canModify()) return qt(dataSet()->readOnlyReason());
        return moreLines ? QString(text).remove(QLatin1Char('\r')).left(kMemoTipLength) : QVariant();
    }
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
    if (section != dataSet()->currentRow()) return QString();
    switch (dataSet()->state()) {
        case db::DataSetState::Edit:
            return kEditMark;
        case db::DataSetState::Insert:
            return kInsertMark;
        default:
            return kBrowseMark;
    }
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || !active() || !dataSet()->canModify() || !problem_.isEmpty()) return f;
    const auto& field = dataSet()->fields()[size_t(index.column())];
    if (!db::acceptsText(field.declaredType) || field.readOnly) return f;
    // What is shown of a value not read exactly is not its text: it is not offered for editing.
    if (dataSet()->cell(index.row(), index.column()).exact()) f |= Qt::ItemIsEditable;
    return f;
}

QString GridModel::undecodedText(const std::string& reason) {
    return QStringLiteral("テーブルの文字コードでは読めない文字があります（%1）。ファイル > "
                          "「文字コードを指定して開き直す」で文字コードを選ぶと読めます。")
        .arg(qt(reason));
}

QString GridModel::whyNotEditable(const QModelIndex& index) const {
    if (!index.isValid() || !active() || (flags(index) & Qt::ItemIsEditable)) return {};
    if (!problem_.isEmpty()) return problem_;
    if (!dataSet()->canModify()) return qt(dataSet()->readOnlyReason());
    const auto& field = dataSet()->fields()[size_t(index.column())];
    if (!db::acceptsText(field.declaredType))
        return QStringLiteral("フィールド %1 には文字を入力できません。").arg(qt(field.name));
    if (field.readOnly) return QStringLiteral("フィールド %1 は読み取り専用です。").arg(qt(field.name));
    const db::Cell cell = dataSet()->cell(index.row(), index.column());
    if (!cell.readable()) return qt(cell.error);
    if (!cell.exact()) return undecodedText(cell.notExact);
    return {};
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !active()) return false;
    db::DataSet& set = *dataSet();
    const std::string text = value.toString().toStdString();
    try {
        if (index.row() != set.currentRow()) set.moveTo(index.row());
        const db::Cell cell = set.cell(index.row(), index.column());
        if (!cell.typed && cell.readable() && cell.text == text) return true;
        set.setFieldText(index.column(), text);
    } catch (const std::exception& e) {
        reportError(e);
        return false;
    }
    return true;
}

void GridModel::rowsAboutToChange(const db::RowsChange& c) {
    switch (c.kind) {
        case db::RowsChange::Insert:
            beginInsertRows({}, int(c.row), int(c.row));
            break;
        case db::RowsChange::Remove:
            beginRemoveRows({}, int(c.row), int(c.row));
            break;
        // Qt names the row the moved one goes before, counted before the move.
        case db::RowsChange::Move:
            beginMoveRows({}, int(c.row), int(c.row), {}, int(c.to > c.row ? c.to + 1 : c.to));
            break;
        case db::RowsChange::Reset:
            beginResetModel();
            break;
    }
}

void GridModel::rowsChanged(const db::RowsChange& c) {
    switch (c.kind) {
        case db::RowsChange::Insert:
            endInsertRows();
            break;
        case db::RowsChange::Remove:
            endRemoveRows();
            break;
        case db::RowsChange::Move:
            endMoveRows();
            break;
        case db::RowsChange::Reset:
            indicatorRow_ = -1;
            problem_.clear();
            endResetModel();
            break;
    }
}

void GridModel::setTableProblem(const QString& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    dataSetDataChanged(-1);
}

void GridModel::dataSetDataChanged(int64_t row) {
    const int rows = rowCount(), columns = columnCount();
    if (rows == 0 || columns == 0) return;
    // -1: any row may have changed; the views repaint what they show, no more.
    const int first = row < 0 ? 0 : int(row), last = row < 0 ? rows - 1 : int(row);
    if (first >= rows) return;
    emit dataChanged(index(first, 0), index(std::min(last, rows - 1), columns - 1));
}

void GridModel::dataSetRowChanged(int64_t row) {
    const int64_t old = indicatorRow_;
    indicatorRow_ = row;
    if (old != row) indicatorChanged(old);
    indicatorChanged(row);
    emit currentRowChanged(int(row));
}

void GridModel::indicatorChanged(int64_t row) {
    if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, int(row), int(row));
}

}  // namespace pdx::widgets
