/*
 * Turns data set rows into clipboard content and tab-separated text back into records.
 * cellsWithHeading() builds rows in the form toClipboard() takes, which offers them as text and as
 * an HTML table; pasteRows() parses the text and writes it record by record. The quoting in
 * tabSeparatedCell() and parseTabSeparated() mirror each other, so a change to one needs the
 * other.
 */
#include "widgets/grid_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <exception>

#include "engine/error.h"

namespace pdx::widgets {

QString tabSeparatedCell(const QString& text) {
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('"')))
        return text;
    // Inner quotes are doubled: a"b becomes "a""b".
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

void toClipboard(const QList<QStringList>& rows, bool heading) {
    QStringList lines;
    QString html = QStringLiteral("<table>");
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QStringList cells;
        html += QStringLiteral("<tr>");
        const QString tag = heading && r == 0 ? QStringLiteral("th") : QStringLiteral("td");
        for (const QString& cell : rows[r]) {
            cells << tabSeparatedCell(cell);
            // The two-argument arg() substitutes in one pass, so a %1 inside a cell stays as it
            // is.
            html += QStringLiteral("<%1>%2</%1>").arg(tag, cell.toHtmlEscaped());
        }
        html += QStringLiteral("</tr>");
        lines << cells.join(QLatin1Char('\t'));
    }
    html += QStringLiteral("</table>");
    auto* data = new QMimeData;
    // One row gets no final line break, so a single value pastes into a text field without an
    // extra line.
    data->setText(lines.join(QStringLiteral("\r\n")) + (rows.size() > 1 ? QStringLiteral("\r\n") : QString()));
    data->setHtml(html);
    QApplication::clipboard()->setMimeData(data);
}

QList<QStringList> parseTabSeparated(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;     // within a quoted cell
    bool cellStart = true;   // nothing of the cell read yet
    const auto endCell = [&] {
        row << cell;
        cell.clear();
        cellStart = true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != QLatin1Char('"'))
                cell += c;
            else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                cell += text[++i];
            else
                quoted = false;
        } else if (c == QLatin1Char('"') && cellStart) {
            // A quote opens quoting only as a cell's first character, so 5" stays literal.
            // Clearing cellStart lets an empty quoted cell at the end of the text still count.
            quoted = true;
            cellStart = false;
        } else if (c == QLatin1Char('\t')) {
            endCell();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // CR LF counts as one break; otherwise each such line would be followed by a row
            // holding one empty cell.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            endCell();
            rows << row;
            row.clear();
        } else {
            cell += c;
            cellStart = false;
        }
    }
    // After a final line break nothing is pending and no row is added, while a trailing tab still
    // yields an empty last cell. An unclosed quote keeps what was read.
    if (!cellStart || !row.isEmpty() || quoted) {
        endCell();
        rows << row;
    }
    return rows;
}

QString whyNotCopied(int64_t rows) {
    // The limit itself is still allowed; an empty result means copying may go ahead.
    if (rows <= kMostCopiedRows) return {};
    return QStringLiteral("%1 行はコピーできません。一度にコピーできるのは %2 行までです。範囲を狭めるか、CSV に書き出してください。")
        .arg(rows)
        .arg(kMostCopiedRows);
}

QList<QStringList> cellsWithHeading(const db::DataSet& set, const std::vector<int64_t>& rows,
                                    const std::vector<int>& columns) {
    const QString why = whyNotCopied(int64_t(rows.size()));
    if (!why.isEmpty()) throw pdx::Error(why.toStdString());
    QList<QStringList> out;
    QStringList names;
    for (int c : columns) names << QString::fromStdString(set.fields()[size_t(c)].name);
    out << names;
    // One lock and one state of the files for all the rows read.
    const auto hold = set.holdReads();
    for (int64_t r : rows) {
        QStringList cells;
        for (int c : columns) cells << QString::fromStdString(set.cell(r, c).text);
        out << cells;
    }
    return out;
}

namespace {

bool isHeading(const db::DataSet& set, int column, const QStringList& cells) {
    // pasteRows() checks the width first, so column + i stays within the fields.
    for (qsizetype i = 0; i < cells.size(); ++i)
        if (cells[i].trimmed().compare(QString::fromStdString(set.fields()[size_t(column + i)].name),
                                       Qt::CaseInsensitive) != 0)
            return false;
    return !cells.isEmpty();
}

}  // namespace

QString pasteRows(db::DataSet& set, int64_t row, int column, const QString& text) {
    const QList<QStringList> lines = parseTabSeparated(text);
    if (lines.isEmpty()) return QStringLiteral("クリップボードに貼り付ける文字がありません。");
    const int room = int(set.fields().size()) - column;
    // All lines are measured before the first write, so a paste that is too wide changes nothing.
    // With 6 fields and column 2, room is 4.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].size() > room)
            return QStringLiteral("貼り付けの %1 行目には %2 個の値がありますが、現在の列から右には %3 列しかありません。何も書き込んでいません。")
                .arg(i + 1)
                .arg(lines[i].size())
                .arg(room);
    const qsizetype first = isHeading(set, column, lines.front()) ? 1 : 0;
    // `next` follows the record that was at the next row when the paste began: a written row
    // that the key moves elsewhere shifts the rows between.
    int64_t next = std::max<int64_t>(0, row);
    // Records left to overwrite before appending starts: 10 records from row 7 give 3, and the
    // fourth written line is appended.
    int64_t existing = std::max<int64_t>(0, set.recordCount() - next);
    int written = 0;
    for (qsizetype i = first; i < lines.size(); ++i) {
        try {
            const bool append = existing == 0;
            const int64_t target = next;
            if (append)
                set.append();
            else {
                set.moveTo(target);
                set.edit();
            }
            // A short line sets no fields beyond its last value.
            for (qsizetype c = 0; c < lines[i].size(); ++c) set.setFieldText(column + int(c), lines[i][c].toStdString());
            set.post();
            if (!append) {
                --existing;
                // Target 4 landing at 9 pulls the old row 5 up to 4, so next stays 4; landing at 2
                // leaves that row at 5.
                const int64_t landed = set.currentRow();
                // Rows after the written one moved up when it moved past them.
                next = landed > target ? target : target + 1;
            }
            ++written;
        } catch (const std::exception& e) {
            try {
                // A failing cancel is swallowed so that the first error is the one reported.
                set.cancel();
            } catch (const std::exception&) {
            }
            const QString before = written > 0 ? QStringLiteral("それより前の %1 行は書き込みました。").arg(written)
                                               : QStringLiteral("書き込んだ行はありません。");
            QString reason = QString::fromUtf8(e.what()).trimmed();
            if (!reason.endsWith(QStringLiteral("。"))) reason += QStringLiteral("。");
            // The number counts from 1 and includes a heading line. Records posted earlier stay
            // written, as nothing is rolled back here.
            return QStringLiteral("貼り付けの %1 行目で止めました: %2%3それより後の行は書き込んでいません。")
                .arg(i + 1)
                .arg(reason, before);
        }
    }
    return {};
}

}  // namespace pdx::widgets
