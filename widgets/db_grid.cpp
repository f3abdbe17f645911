#include "db_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>

#include "widgets/code_page_question.h"
#include "widgets/declined.h"
#include "widgets/grid_model.h"

namespace pdx::widgets {

const QString kDeleteQuestion = QStringLiteral("レコードを削除しますか？");
const QString kDeleteCaption = QStringLiteral("確認");

namespace {

// Cells are edited in a line editor; memos, which hold lines, in a text editor a few rows high.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (!memo(index)) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* editor = new QPlainTextEdit(parent);
        editor->setFrameShape(QFrame::NoFrame);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* text = qobject_cast<QPlainTextEdit*>(editor))
            text->setPlainText(index.data(Qt::EditRole).toString());
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* text = qobject_cast<QPlainTextEdit*>(editor);
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!text && !line) return QStyledItemDelegate::setModelData(editor, model, index);
        QString typed = line ? line->text() : text->toPlainText();
        // The editor keeps lines apart with LF alone; a memo written with CR LF keeps them.
        if (text && index.data(Qt::EditRole).toString().contains(QLatin1String("\r\n")))
            typed.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        auto* grid = qobject_cast<DbGrid*>(parent());
        if (const auto stored = grid ? grid->textToStore(editor, index, typed) : typed)
            model->setData(index, *stored, Qt::EditRole);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QRect r = option.rect;
        if (memo(index)) r.setHeight(r.height() * 5);
        editor->setGeometry(r);
    }

private:
    static bool memo(const QModelIndex& index) {
        auto* model = qobject_cast<const GridModel*>(index.model());
        return model && model->isMemo(index.column());
    }
};

// Text as wide as the field's values usually are.
QString widestText(const pdx::sql::ResultColumn& field) {
    const std::string& type = field.declaredType;
    if (type == "DATE") return QStringLiteral("0000/00/00");
    if (type == "TIME") return QStringLiteral("00:00:00");
    if (type == "TIMESTAMP") return QStringLiteral("0000/00/00 00:00:00");
    if (type == "BOOLEAN") return QStringLiteral("False");
    // Digits are the widest of the usual half-width characters; a double-byte character
    // takes two of a field's bytes and is about as wide as two of them.
    if (field.size > 0) return QString(std::min(field.size, 30), QLatin1Char('0'));
    return QStringLiteral("0000000000");
}

}  // namespace

DbGrid::DbGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(true);
    setWordWrap(false);
    // One height for every row: the view can place any row without measuring the others.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(GridModel::kBrowseMark) + 12);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionsMovable(false);
}

DbGrid::~DbGrid() {
    setDataSource(nullptr);
}

db::DataSet* DbGrid::dataSet() const {
    return model_ ? model_->dataSet() : nullptr;
}

void DbGrid::setErrorHandler(std::function<void(const QString&)> handler) {
    onError_ = std::move(handler);
    if (model_) model_->setErrorHandler(onError_);
}

void DbGrid::setDataSource(db::DataSource* source) {
    if (source == source_ && (model_ || !source)) return;
    if (source_)
        for (int id : subscriptions_) source_->unsubscribe(id);
    subscriptions_.clear();
    QItemSelectionModel* oldSelection = selectionModel();
    setModel(nullptr);
    delete oldSelection;
    model_.reset();
    source_ = source;
    if (!source_) return;
    // While rows come and go the view moves its current index on its own; the data set's row
    // news afterwards says where it belongs. Held before the model hears of a change, let go
    // after it has told the view.
    subscriptions_.push_back(source_->onRowsAboutToChange([this](const db::RowsChange&) { following_ = true; }));
    model_ = std::make_unique<GridModel>(*source_);
    subscriptions_.push_back(source_->onRowsChanged([this](const db::RowsChange&) { following_ = false; }));
    model_->setErrorHandler(onError_);
    setModel(model_.get());
    connect(model_.get(), &GridModel::currentRowChanged, this, &DbGrid::followDataSet);
    connect(model_.get(), &QAbstractItemModel::modelReset, this, [this] {
        // Columns as wide as their fields, within reason; the user can resize them.
        const QFontMetrics cells(font());
        for (int c = 0; c < model_->columnCount(); ++c) {
            const auto& field = dataSet()->fields()[size_t(c)];
            // The header's own measure of its title, margins and bold current column included.
            const int title = horizontalHeader()->sectionSizeHint(c);
            setColumnWidth(c, std::max(cells.horizontalAdvance(widestText(field)) + 12, title));
        }
        if (dataSet()) followDataSet(int(dataSet()->currentRow()));
    });
    subscriptions_.push_back(source_->onUpdateRecord([this] {
        if (!commitEditor()) throw Declined();
    }));
    if (dataSet() && dataSet()->active()) followDataSet(int(dataSet()->currentRow()));
}

void DbGrid::followDataSet(int row) {
    if (!model_) return;
    following_ = true;
    const int column = std::max(currentIndex().column(), 0);
    if (row < 0 || row >= model_->rowCount())
        setCurrentIndex({});
    else if (currentIndex().row() != row)
        setCurrentIndex(model_->index(row, std::min(column, model_->columnCount() - 1)));
    following_ = false;
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base hands an open editor's text to the row it was typed in first.
    QTableView::currentChanged(current, previous);
    if (kept_ && !following_ && previous.isValid() && indexWidget(previous) == kept_) {
        // The text stays in its editor: so does the current cell.
        following_ = true;
        setCurrentIndex(previous);
        following_ = false;
        kept_->setFocus();
        return;
    }
    if (following_ || !dataSet() || !dataSet()->active() || !current.isValid()) return;
    if (current.row() == dataSet()->currentRow()) return;
    const int row = current.row();
    attempt([&] { dataSet()->moveTo(row); });
}

bool DbGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!QTableView::edit(index, trigger, event)) return false;
    QWidget* editor = indexWidget(index);
    // A key that opened the editor has been typed into it already.
    const QString shown = index.data(Qt::EditRole).toString();
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (line->text() != shown) startEditing();
        connect(line, &QLineEdit::textEdited, this, &DbGrid::startEditing);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
        if (text->toPlainText() != QString(shown).replace(QLatin1String("\r\n"), QLatin1String("\n"))) startEditing();
        connect(text, &QPlainTextEdit::textChanged, this, &DbGrid::startEditing);
    }
    return true;
}

void DbGrid::startEditing() {
    db::DataSet* set = dataSet();
    if (set && set->active() && set->state() == db::DataSetState::Browse) attempt([set] { set->edit(); });
}

void DbGrid::attempt(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        if (dataSet() && dataSet()->active()) followDataSet(int(dataSet()->currentRow()));
        if (model_) model_->reportError(e);
    }
}

bool DbGrid::commitEditor() {
    if (state() != QAbstractItemView::EditingState) return true;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        if (kept_ == editor) return false;
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    return true;
}

std::optional<QString> DbGrid::textToStore(QWidget* editor, const QModelIndex& index, const QString& typed) {
    // The question's window takes the focus from the editor, which would commit it once more.
    if (asking_) return std::nullopt;
    kept_ = nullptr;
    db::DataSet* set = dataSet();
    if (!set || !set->active() || index.column() >= int(set->fields().size())) return typed;
    const int codePage = set->fields()[size_t(index.column())].codePage;
    const auto forms = text::codePageForms(codePage, typed.toStdString());
    if (forms.empty()) return typed;
    asking_ = true;
    const bool agreed = dialogs_ && agreeToCodePageForms(*dialogs_, this, codePage, forms);
    asking_ = false;
    if (agreed) return QString::fromStdString(text::withCodePageForms(codePage, typed.toStdString()));
    kept_ = editor;
    return std::nullopt;
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Esc still closes an editor whose text was kept, and forgets the text.
    if (asking_ || (editor == kept_ && hint != QAbstractItemDelegate::RevertModelCache)) {
        if (!asking_) editor->setFocus();
        return;
    }
    kept_ = nullptr;
    QTableView::closeEditor(editor, hint);
}

void DbGrid::confirmDelete() {
    db::DataSet* set = dataSet();
    if (set->canModify()) {
        if (set->isEmpty()) return;
        if (!dialogs_ || !dialogs_->confirm(this, kDeleteCaption, kDeleteQuestion)) return;
    }
    // A result that cannot be changed says why.
    attempt([set] { set->deleteRecord(); });
}

void DbGrid::escape() {
    db::DataSet* set = dataSet();
    const int column = currentIndex().column();
    if (set->currentRow() >= 0 && column >= 0 && set->cell(set->currentRow(), column).typed)
        set->revertField(column);
    else
        attempt([set] { set->cancel(); });
}

void DbGrid::keyPressEvent(QKeyEvent* event) {
    if (!dataSet() || !dataSet()->active()) return QTableView::keyPressEvent(event);
    const int key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool editing = state() == QAbstractItemView::EditingState;
    if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (commitEditor()) attempt([this] { dataSet()->insert(); });
    } else if (key == Qt::Key_Delete && mods == Qt::ControlModifier) {
        confirmDelete();
    } else if (key == Qt::Key_Escape && !editing) {
        escape();
    } else if (key == Qt::Key_Down && mods == Qt::NoModifier && currentIndex().row() >= model_->rowCount() - 1) {
        if (!commitEditor()) return event->accept();
        db::DataSet* set = dataSet();
        // A new row nobody typed into is not followed by another; a result that cannot be
        // changed just stays at its end.
        const bool untouchedNewRow = set->state() == db::DataSetState::Insert && !set->modified();
        if (set->canModify() && !untouchedNewRow) attempt([set] { set->append(); });
    } else {
        return QTableView::keyPressEvent(event);
    }
    event->accept();
}

}  // namespace pdx::widgets
