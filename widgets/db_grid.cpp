#include "db_grid.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <utility>

#include "database/db_query.h"
#include "widgets/busy_cursor.h"
#include "widgets/code_page_question.h"
#include "widgets/declined.h"
#include "widgets/grid_clipboard.h"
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
        if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
            // Selected, as a line editor's text is: a typed key replaces it, Esc brings it back.
            text->setPlainText(index.data(Qt::EditRole).toString());
            text->selectAll();
        } else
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

    // In a memo's editor Return starts a new line and Tab is no character: Ctrl+Return ends
    // the edit keeping the text, Tab and Shift+Tab do too and move to the next or previous
    // column, and Esc (the base's handling) ends it dropping the text.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* text = qobject_cast<QPlainTextEdit*>(object);
        if (!text || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return QStyledItemDelegate::eventFilter(object, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        QAbstractItemDelegate::EndEditHint hint;
        if (enter && (key->modifiers() & Qt::ControlModifier))
            hint = QAbstractItemDelegate::NoHint;
        else if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier))
            hint = QAbstractItemDelegate::EditNextItem;
        else if (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab)
            hint = QAbstractItemDelegate::EditPreviousItem;
        else
            return QStyledItemDelegate::eventFilter(object, event);
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            emit commitData(text);
            emit closeEditor(text, hint);
        }
        return true;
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
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // No editing on a click of the selected cell: its editor opens after a delay, and a key
    // typed within it would be lost.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setShowGrid(true);
    setWordWrap(false);
    // One height for every row: the view can place any row without measuring the others.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(GridModel::kBrowseMark) + 12);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionsMovable(false);
    // A heading sorts; it does not select its column (which would move the current record).
    horizontalHeader()->setSectionsClickable(true);
    disconnect(horizontalHeader(), SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
    disconnect(horizontalHeader(), SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DbGrid::sortByHeading);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    addCommands();
}

void DbGrid::addCommands() {
    const auto add = [this](const char* name, const QString& text, const QKeySequence& keys, const QString& tip,
                            void (DbGrid::*command)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromUtf8(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setToolTip(tip + QStringLiteral("（") + keys.toString(QKeySequence::NativeText) + QStringLiteral("）"));
        action->setStatusTip(tip);
        connect(action, &QAction::triggered, this, command);
        addAction(action);
    };
    add("actionCopyCell", QStringLiteral("セルをコピー"), QKeySequence::Copy,
        QStringLiteral("現在のセルの値を、複数のセルや行を選んでいればその範囲を見出し行と共にコピーします"),
        &DbGrid::copyCell);
    add("actionCopyRow", QStringLiteral("行をコピー"), QKeySequence(QStringLiteral("Ctrl+Shift+C")),
        QStringLiteral("現在の行を見出し行と共にタブ区切りでコピーします（表計算ソフトに貼り付けられます）"),
        &DbGrid::copyRow);
    add("actionPaste", QStringLiteral("貼り付け"), QKeySequence::Paste,
        QStringLiteral("タブ区切りの行を現在のセルから貼り付けます（1 行ずつ書き込み、拒まれた行で止めます）"),
        &DbGrid::paste);
    add("actionUnsort", QStringLiteral("並べ替えを解除"), QKeySequence(QStringLiteral("Ctrl+Shift+O")),
        QStringLiteral("行をテーブル（または SQL 文）の順に戻します。見出しのクリックで並べ替えます"), &DbGrid::unsort);
}

void DbGrid::copyCell() {
    db::DataSet* set = dataSet();
    if (!set || !set->active() || set->currentRow() < 0 || set->fields().empty()) return;
    if (allSelected_ || selectedCellCount() > 1) return copySelection();
    const int column = std::clamp(column_, 0, int(set->fields().size()) - 1);
    toClipboard({{QString::fromStdString(set->cell(set->currentRow(), column).text)}}, false);
}

void DbGrid::copyRow() {
    db::DataSet* set = dataSet();
    if (!set || !set->active() || set->currentRow() < 0) return;
    QStringList names, cells;
    for (size_t c = 0; c < set->fields().size(); ++c) {
        names << QString::fromStdString(set->fields()[c].name);
        cells << QString::fromStdString(set->cell(set->currentRow(), int(c)).text);
    }
    toClipboard({names, cells}, true);
}

void DbGrid::sortByHeading(int column) {
    auto* query = dynamic_cast<db::DbQuery*>(dataSet());
    if (!query || !query->active()) return;
    if (query->sortColumn() != column)
        sortRows(column, false);
    else if (!query->sortDescending())
        sortRows(column, true);
    else
        sortRows(-1, false);
}

void DbGrid::unsort() {
    auto* query = dynamic_cast<db::DbQuery*>(dataSet());
    if (query && query->active() && query->sortColumn() >= 0) sortRows(-1, false);
}

void DbGrid::sortRows(int column, bool descending) {
    auto* query = dynamic_cast<db::DbQuery*>(dataSet());
    if (!query || !commitEditor()) return;
    attempt([&] {
        // Leaving the row as a move to another row does: typed text is posted, an untouched
        // new row dropped.
        if (query->state() != db::DataSetState::Browse) query->modified() ? query->post() : query->cancel();
        BusyCursor busy;
        query->sortBy(column, descending);
    });
    showSortMark();
}

void DbGrid::showSortMark() {
    auto* query = dynamic_cast<db::DbQuery*>(dataSet());
    const bool sorted = query && query->active() && query->sortColumn() >= 0;
    horizontalHeader()->setSortIndicatorShown(sorted);
    if (sorted)
        horizontalHeader()->setSortIndicator(query->sortColumn(),
                                             query->sortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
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
    subscriptions_.push_back(source_->onRowsChanged([this](const db::RowsChange&) {
        following_ = false;
        if (!dataSet() || !dataSet()->active()) told_.clear();
    }));
    model_->setErrorHandler(onError_);
    setModel(model_.get());
    connect(model_.get(), &GridModel::currentRowChanged, this, &DbGrid::followDataSet);
    connect(model_.get(), &QAbstractItemModel::modelReset, this, [this] {
        if (model_->movingWindow()) return markCurrent();
        top_ = std::clamp<int64_t>(top_, model_->windowStart(), model_->windowStart() + model_->rowCount());
        // Columns as wide as their fields, within reason; the user can resize them.
        const QFontMetrics cells(font());
        for (int c = 0; c < model_->columnCount(); ++c) {
            const auto& field = dataSet()->fields()[size_t(c)];
            // The header's own measure of its title, margins and bold current column included.
            const int title = horizontalHeader()->sectionSizeHint(c);
            setColumnWidth(c, std::max(cells.horizontalAdvance(widestText(field)) + 12, title));
        }
        showSortMark();
        if (dataSet()) followDataSet(dataSet()->currentRow());
    });
    subscriptions_.push_back(source_->onUpdateRecord([this] {
        if (!commitEditor()) throw Declined();
    }));
    // A new row starts in its first cell that takes text.
    subscriptions_.push_back(source_->onStateChanged([this](db::DataSetState state) {
        if (state != db::DataSetState::Insert || !dataSet()) return;
        model_->showRows(dataSet()->currentRow(), 1);
        column_ = firstTypeableColumn();
        followDataSet(dataSet()->currentRow());
    }));
    if (dataSet() && dataSet()->active()) followDataSet(dataSet()->currentRow());
}

int DbGrid::firstTypeableColumn() const {
    const int row = model_->modelRow(dataSet()->currentRow());
    if (row < 0) return column_;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (model_->flags(model_->index(row, c)) & Qt::ItemIsEditable) return c;
    return column_;
}

// The current cell goes to the data set's row in the column the user was in, and it is the
// one cell selected and in view.
void DbGrid::followDataSet(int64_t row) {
    if (!model_) return;
    const bool wasFollowing = std::exchange(following_, true);
    // The window goes to the row, unless it holds the row already and an editor is open on it.
    if (row >= 0 && row < model_->tableRows() && !model_->windowShows(row, 1) &&
        (model_->modelRow(row) < 0 ? commitEditor() : state() != QAbstractItemView::EditingState)) {
        // The view comes to the row from where it was: a row below it shows last, one above first.
        top_ = row > top_ ? std::max<int64_t>(0, row - rowsInView() + 1) : row;
        model_->showRows(row, 1);
    }
    const int shown = model_->modelRow(row);
    if (shown < 0) {
        setCurrentIndex({});
    } else {
        const QModelIndex cell = model_->index(shown, std::clamp(column_, 0, model_->columnCount() - 1));
        if (currentIndex() != cell) setCurrentIndex(cell);
        keepSelectionOnCurrent();
        scrollTo(cell);
    }
    following_ = wasFollowing;
}

void DbGrid::markCurrent() {
    const int shown = dataSet() ? model_->modelRow(dataSet()->currentRow()) : -1;
    if (shown < 0) return;
    const bool wasFollowing = std::exchange(following_, true);
    const bool wasStaying = std::exchange(stayPut_, true);
    setCurrentIndex(model_->index(shown, std::clamp(column_, 0, model_->columnCount() - 1)));
    keepSelectionOnCurrent();
    stayPut_ = wasStaying;
    following_ = wasFollowing;
}

int DbGrid::rowsInView() const {
    return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

void DbGrid::updateGeometries() {
    const bool wasPlacing = std::exchange(placing_, true);
    // The base sets the bar in the window's rows; it spans the data set's here.
    QTableView::updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    const int64_t rows = model_ ? model_->tableRows() : 0;
    bar->setRange(0, int(std::max<int64_t>(0, rows - bar->pageStep())));
    // Within scrollTo() the bar holds the window's row the base has chosen.
    if (scrolling_) {
        placing_ = wasPlacing;
        return;
    }
    top_ = std::clamp<int64_t>(top_, 0, bar->maximum());
    bar->setValue(int(top_));
    placing_ = wasPlacing;
    if (!placing_) placeRows();
}

void DbGrid::scrollContentsBy(int dx, int dy) {
    if (dy != 0 && !placing_) {
        top_ = verticalScrollBar()->value();
        placeRows();
    }
    QTableView::scrollContentsBy(dx, 0);
}

void DbGrid::placeRows() {
    if (!model_ || placing_) return;
    const bool wasPlacing = std::exchange(placing_, true);
    const int page = rowsInView() + 1;
    if (!model_->windowShows(top_, page)) {
        // The window is about to leave the rows it holds: an open editor hands its text to its
        // row first. An editor the user kept open keeps the view where its row is.
        if (commitEditor()) {
            model_->showRows(top_, page);
        } else {
            const int64_t start = model_->windowStart();
            top_ = std::clamp<int64_t>(top_, start, std::max<int64_t>(start, start + model_->rowCount() - page));
            verticalScrollBar()->setValue(int(top_));
        }
    }
    verticalHeader()->setOffsetToSectionPosition(int(std::max<int64_t>(0, top_ - model_->windowStart())));
    updateEditorGeometries();
    viewport()->update();
    placing_ = wasPlacing;
}

void DbGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (stayPut_) return;
    if (!model_ || !index.isValid() || index.model() != model_.get()) return QTableView::scrollTo(index, hint);
    const bool wasPlacing = std::exchange(placing_, true);
    const bool wasScrolling = std::exchange(scrolling_, true);
    // The base reckons in the window's rows.
    QScrollBar* bar = verticalScrollBar();
    const int64_t start = model_->windowStart();
    const int localTop = int(std::clamp<int64_t>(top_ - start, 0, std::max(0, model_->rowCount() - 1)));
    bar->setValue(localTop);
    verticalHeader()->setOffsetToSectionPosition(localTop);
    QTableView::scrollTo(index, hint);
    scrolling_ = wasScrolling;
    top_ = start + bar->value();
    bar->setValue(int(top_));
    placing_ = wasPlacing;
    placeRows();
}


void DbGrid::keepSelectionOnCurrent() {
    QItemSelectionModel* selection = selectionModel();
    const QModelIndex cell = currentIndex();
    if (!selection || !cell.isValid()) return;
    // A selection the user made around the current cell stays.
    if (!selection->isSelected(cell)) selection->select(cell, QItemSelectionModel::ClearAndSelect);
}

// The view moves its current cell and selection on its own in its key and mouse handling; a
// move the data set refused (a post that failed) brings both back to the data set's row.
void DbGrid::followAfterInput() {
    if (!dataSet() || !dataSet()->active()) return;
    const int64_t row = dataSet()->currentRow();
    const int shown = model_->modelRow(row);
    // The current row scrolled out of the window stays where it is.
    if (row >= 0 && shown < 0 && !currentIndex().isValid()) return;
    if (currentIndex().row() != shown || !selectionModel()->isSelected(currentIndex()))
        followDataSet(row);
}

void DbGrid::keyboardSearch(const QString&) {
    // A typed letter that cannot go into a cell does not move to another row.
}

bool DbGrid::tellNotEditable() {
    const QString why = model_ ? model_->whyNotEditable(currentIndex()) : QString();
    if (why.isEmpty()) return false;
    QToolTip::showText(viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft()), why, viewport());
    if (!told_.contains(why)) {
        told_ << why;
        emit notEditable(why);
    }
    return true;
}

void DbGrid::inputMethodEvent(QInputMethodEvent* event) {
    const bool typing = !event->commitString().isEmpty() || !event->preeditString().isEmpty();
    if (typing && state() != QAbstractItemView::EditingState && tellNotEditable()) {
        event->accept();
        return;
    }
    QTableView::inputMethodEvent(event);
}

void DbGrid::mousePressEvent(QMouseEvent* event) {
    allSelected_ = false;
    QTableView::mousePressEvent(event);
    followAfterInput();
}

void DbGrid::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    followAfterInput();
}

void DbGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    followAfterInput();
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
    if (current.isValid()) column_ = current.column();
    if (following_ || !dataSet() || !dataSet()->active() || !current.isValid()) return;
    const int64_t row = model_->tableRow(current.row());
    if (row == dataSet()->currentRow()) return;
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
        if (dataSet() && dataSet()->active()) followDataSet(dataSet()->currentRow());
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
    const int column = currentIndex().isValid() ? currentIndex().column() : column_;
    if (set->currentRow() >= 0 && column >= 0 && set->cell(set->currentRow(), column).typed)
        set->revertField(column);
    else
        attempt([set] { set->cancel(); });
}

namespace {

// A key that would type into the cell or open its editor.
bool typesText(const QKeyEvent* event, Qt::KeyboardModifiers mods) {
    if (event->key() == Qt::Key_F2) return true;
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return !text.isEmpty() && text.front().isPrint();
}

}  // namespace

void DbGrid::keyPressEvent(QKeyEvent* event) {
    if (!dataSet() || !dataSet()->active()) return QTableView::keyPressEvent(event);
    const int key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool editing = state() == QAbstractItemView::EditingState;
    // A key pressed with the current row scrolled out of the window acts on it there.
    if (!editing && dataSet()->currentRow() >= 0 && !currentIndex().isValid()) followDataSet(dataSet()->currentRow());
    if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (commitEditor()) attempt([this] { dataSet()->insert(); });
    } else if (key == Qt::Key_Delete && mods == Qt::ControlModifier) {
        confirmDelete();
    } else if (key == Qt::Key_Escape && !editing) {
        escape();
    } else if (!editing && typesText(event, mods) && tellNotEditable()) {
        // said why instead
    } else if ((key == Qt::Key_Home || key == Qt::Key_End) && mods == Qt::ControlModifier) {
        // The table's first or last row, not the window's, in its first or last column.
        if (!commitEditor()) return event->accept();
        column_ = key == Qt::Key_Home ? 0 : model_->columnCount() - 1;
        db::DataSet* set = dataSet();
        attempt([set, key] { key == Qt::Key_Home ? set->first() : set->last(); });
        followDataSet(set->currentRow());
    } else if (key == Qt::Key_Down && mods == Qt::NoModifier &&
               model_->tableRow(currentIndex().row()) >= model_->tableRows() - 1) {
        if (!commitEditor()) return event->accept();
        db::DataSet* set = dataSet();
        // A new row nobody typed into is not followed by another; a result that cannot be
        // changed just stays at its end.
        const bool untouchedNewRow = set->state() == db::DataSetState::Insert && !set->modified();
        if (set->canModify() && !untouchedNewRow) attempt([set] { set->append(); });
    } else {
        QTableView::keyPressEvent(event);
        followAfterInput();
        return;
    }
    followAfterInput();
    event->accept();
}

}  // namespace pdx::widgets
