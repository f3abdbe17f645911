/*
 * Searches the data set's text columns row by row and shows the hit in the grid. The search
 * buttons and the F3 actions lead to find(), which starts at the current record and leaves the
 * scanning to findRow(); no position of an earlier hit is kept here. Closing only hides the bar,
 * so its text and scope still serve F3 from the grid.
 */
#include "widgets/find_bar.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "database/data_set.h"
#include "database/field_text.h"
#include "widgets/busy_cursor.h"
#include "widgets/commands.h"
#include "widgets/db_grid.h"

namespace pdx::widgets {

// Both sides of a comparison have to pass through this. Folding can change the length (㌔ becomes
// キロ), so a position in folded text is not one in the original.
QString foldForFind(const QString& text) {
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

int64_t findRow(const db::DataSet& set, int64_t from, int column, const QString& folded, bool forward) {
    const int64_t rows = set.rowCount();
    if (rows <= 0 || folded.isEmpty()) return -1;
    std::vector<int> columns;
    // A requested column that holds no text leaves the list empty, and the scan then ends in -1.
    for (int c = 0; c < int(set.fields().size()); ++c)
        if ((column < 0 || c == column) && db::acceptsText(set.fields()[size_t(c)].declaredType)) columns.push_back(c);
    const auto hold = set.holdReads();
    // A negative start makes the first step land on an end: with 5 rows it goes to 0 forward and
    // to 4 backward. From 3 forward the order is 4, 0, 1, 2, 3, so the starting row is tried last.
    int64_t row = from < 0 ? (forward ? -1 : rows) : from;
    for (int64_t seen = 0; seen < rows; ++seen) {
        // Adding rows before the remainder keeps the backward step from going negative at row 0.
        row = forward ? (row + 1) % rows : (row - 1 + rows) % rows;
        for (int c : columns)
            if (foldForFind(QString::fromStdString(set.cell(row, c).text)).contains(folded)) return row;
    }
    return -1;
}


FindBar::FindBar(DbGrid* grid) : QDialog(grid, Qt::Tool), grid_(grid) {
    setObjectName("FindBar");
    setWindowTitle("検索");
    text_ = new QLineEdit(this);
    text_->setObjectName("findText");
    scope_ = new QComboBox(this);
    scope_->setObjectName("findScope");
    scope_->addItems({"現在の列", "すべての列"});
    message_ = new QLabel(this);
    message_->setObjectName("findMessage");
    auto* form = new QFormLayout;
    form->addRow("探す文字列(&N):", text_);
    form->addRow("対象(&T):", scope_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton("次を検索", QDialogButtonBox::ActionRole);
    QPushButton* previous = buttons->addButton("前を検索", QDialogButtonBox::ActionRole);
    buttons->addButton("閉じる", QDialogButtonBox::RejectRole);
    next->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(message_);
    layout->addWidget(buttons);
    connect(next, &QPushButton::clicked, this, [this] { find(true); });
    connect(previous, &QPushButton::clicked, this, [this] { find(false); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

    QAction* open = addCommand(grid, "actionFind", "検索…", QKeySequence("Ctrl+F"), "表の中の値を探します");
    QAction* forward = addCommand(grid, "actionFindNext", "次を検索", QKeySequence("F3"), "次に一致するレコードへ移ります");
    QAction* back = addCommand(grid, "actionFindPrevious", "前を検索", QKeySequence("Shift+F3"),
                                "前に一致するレコードへ移ります");
    connect(open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
        text_->setFocus();
        text_->selectAll();
    });
    connect(forward, &QAction::triggered, this, [this] { find(true); });
    connect(back, &QAction::triggered, this, [this] { find(false); });
    // F3 and Shift+F3 also while the bar has the focus.
    addAction(forward);
    addAction(back);
}

void FindBar::find(bool forward) {
    const QString text = text_->text();
    if (text.isEmpty()) {
        show();
        text_->setFocus();
        return;
    }
    db::DataSet* set = grid_->dataSource() ? grid_->dataSource()->dataSet() : nullptr;
    if (!set || !set->active()) return;
    // Without a current cell column() is -1, which findRow() would take as all columns, hence the
    // floor of 0.
    const int column = scope_->currentIndex() == 0 ? std::max(grid_->currentIndex().column(), 0) : -1;
    int64_t row = -1;
    {
        BusyCursor busy;
        row = findRow(*set, set->currentRow(), column, foldForFind(text), forward);
    }
    if (row < 0) {
        const QString said = QStringLiteral("「%1」は見つかりませんでした。").arg(text);
        message_->setText(said);
        // The bar may be hidden when F3 is used, so the message also goes out as a signal.
        emit notice(said);
        return;
    }
    message_->clear();
    int shownColumn = column;
    // findRow() returns only the row, so the matching column is looked up again with the same
    // test; the leftmost match wins.
    if (shownColumn < 0) {
        const QString folded = foldForFind(text);
        for (int c = 0; c < int(set->fields().size()); ++c)
            if (db::acceptsText(set->fields()[size_t(c)].declaredType) &&
                foldForFind(QString::fromStdString(set->cell(row, c).text)).contains(folded)) {
                shownColumn = c;
                break;
            }
    }
    grid_->showRecord(row, std::max(shownColumn, 0));
}

}  // namespace pdx::widgets
