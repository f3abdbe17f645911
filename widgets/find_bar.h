#pragma once
// Finding a value in the grid's rows: a small tool window over the grid (Ctrl+F) with the text,
// the current column or all columns, next (Enter, F3) and previous (Shift+F3).
//
// Text matches whatever its case and width: full-width Latin letters and digits as half-width,
// half-width katakana as full-width (compatibility normalization, then case folding). The rows
// are read from the data set's result, one after another from the current record, wrapping
// round once; the grid reads nothing it does not paint.
#include <QDialog>
#include <QString>
#include <cstdint>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;

namespace pdx::db {
class DataSet;
}

namespace pdx::widgets {

class DbGrid;

// `text` as finding compares it.
QString foldForFind(const QString& text);

// The first row after `from` (before it, going back) where column `column` (-1: any column
// that holds text) contains `folded`, wrapping round to `from` itself; -1 when none does.
int64_t findRow(const db::DataSet& set, int64_t from, int column, const QString& folded, bool forward);

class FindBar : public QDialog {
    Q_OBJECT
public:
    // Adds "検索…" (Ctrl+F), "次を検索" (F3) and "前を検索" (Shift+F3) to the grid's actions.
    explicit FindBar(DbGrid* grid);

    // Finds from the current record; without a text, shows the bar.
    void find(bool forward);

signals:
    // What to tell in the window's status: a text that is nowhere in the rows.
    void notice(const QString& text);

private:
    DbGrid* grid_;
    QLineEdit* text_;
    QComboBox* scope_;
    QLabel* message_;
};

}  // namespace pdx::widgets
