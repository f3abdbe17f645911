#pragma once
// The grid's cells to and from the clipboard, as spreadsheets exchange them: tab-separated
// text (a cell that holds a tab, a line break or a quote in quotes, a quote doubled) with a
// heading line of the field names, and an HTML table beside it.
//
// Pasted text goes into the data set one row at a time through the same edit and post as
// typing, so every check of the table applies to each row; the first row refused stops the
// paste, and the rows before it stay written.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "database/data_set.h"

namespace pdx::widgets {

// The most rows one copy reads; more would hold the whole table in memory (export it instead).
inline constexpr int64_t kMostCopiedRows = 100000;

// One cell as a spreadsheet reads it from tab-separated text.
QString tabSeparatedCell(const QString& text);
// Rows of cells to the clipboard, as tab-separated text and as an HTML table; the first row is
// a heading when `heading` is set.
void toClipboard(const QList<QStringList>& rows, bool heading);
// Tab-separated text back into rows of cells: quoted cells may hold tabs, line breaks and
// doubled quotes; lines end in LF or CR LF; a last line break makes no empty row.
QList<QStringList> parseTabSeparated(const QString& text);

// The cells of `rows` (the data set's rows) in `columns`, as shown (typed text included), after
// a heading line of the columns' names. Throws pdx::Error past kMostCopiedRows rows.
QList<QStringList> cellsWithHeading(const db::DataSet& set, const std::vector<int64_t>& rows,
                                    const std::vector<int>& columns);
// Why `rows` rows are not copied; empty when they are.
QString whyNotCopied(int64_t rows);

// Writes the rows of `text` into `set` from row `row` (rows past its end are appended) and
// column `column` on, each row posted before the next. A first line that holds the names of
// the columns it would go into is a heading and skipped. The set must be browsing. Returns
// what to tell the user: empty when every row was written.
QString pasteRows(db::DataSet& set, int64_t row, int column, const QString& text);

}  // namespace pdx::widgets
