// The SQL editor's colours and its history of statements run.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "widgets/sql_highlighter.h"
#include "widgets/sql_history.h"

namespace {

using pdx::widgets::SqlHighlighter;
using Kind = SqlHighlighter::Kind;

// The colour of the text `part` in line `line` of `doc` (each character of it the same);
// an invalid colour where any character has none.
QColor colourOf(QTextDocument& doc, int line, const QString& part) {
    const QTextBlock block = doc.findBlockByNumber(line);
    const int from = block.text().indexOf(part);
    EXPECT_GE(from, 0) << part.toStdString();
    QColor found;
    for (int i = from; i < from + part.size(); ++i) {
        QColor here;
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (r.start <= i && i < r.start + r.length) here = r.format.foreground().color();
        if (!here.isValid() || (found.isValid() && here != found)) return {};
        found = here;
    }
    return found;
}

QColor colour(Kind kind) {
    return SqlHighlighter::formatOf(kind).foreground().color();
}

TEST(SqlHighlighter, ColoursWhatTheTokenizerFinds) {
    QPlainTextEdit editor;
    QTextDocument& doc = *editor.document();
    SqlHighlighter highlighter(&doc);
    editor.setPlainText(
        "select [顧客 名], 'it''s; -- no' from T where d = #2020/01/02# and n = 12.5 -- 注\n"
        "update x set s = 'two\n"
        "lines' /* a\n"
        "comment */ , selected = 1");
    EXPECT_EQ(colourOf(doc, 0, "select"), colour(Kind::Keyword));
    EXPECT_EQ(colourOf(doc, 0, "[顧客 名]"), colour(Kind::Name));
    EXPECT_EQ(colourOf(doc, 0, "'it''s; -- no'"), colour(Kind::String));
    EXPECT_EQ(colourOf(doc, 0, "where"), colour(Kind::Keyword));
    EXPECT_EQ(colourOf(doc, 0, "#2020/01/02#"), colour(Kind::Date));
    EXPECT_EQ(colourOf(doc, 0, "12.5"), colour(Kind::Number));
    EXPECT_EQ(colourOf(doc, 0, "-- 注"), colour(Kind::Comment));
    EXPECT_FALSE(colourOf(doc, 0, "T ").isValid());
    // A string and a comment over a line break keep their colour on the next line.
    EXPECT_EQ(colourOf(doc, 1, "'two"), colour(Kind::String));
    EXPECT_EQ(colourOf(doc, 2, "lines'"), colour(Kind::String));
    EXPECT_EQ(colourOf(doc, 2, "/* a"), colour(Kind::Comment));
    EXPECT_EQ(colourOf(doc, 3, "comment */"), colour(Kind::Comment));
    // A name that holds a keyword's letters is no keyword.
    EXPECT_FALSE(colourOf(doc, 3, "selected").isValid());
    EXPECT_EQ(colourOf(doc, 3, "1"), colour(Kind::Number));
}

TEST(SqlHistory, CtrlUpAndDownWalkTheStatementsRunAndGiveTheDraftBack) {
    QPlainTextEdit editor;
    pdx::widgets::SqlHistory history(&editor);
    history.setEntries({"select 1"});
    history.add("select 2");
    history.add("select 2");  // the newest already: kept once
    history.add("   ");       // nothing to keep
    EXPECT_EQ(history.entries(), (QStringList{"select 1", "select 2"}));

    editor.setPlainText("draft");
    QTest::keyClick(&editor, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), "select 2");
    QTest::keyClick(&editor, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(&editor, Qt::Key_Up, Qt::ControlModifier);  // the oldest: stays
    EXPECT_EQ(editor.toPlainText(), "select 1");
    QTest::keyClick(&editor, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(&editor, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), "draft");
    QTest::keyClick(&editor, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), "draft");

    for (int i = 0; i < pdx::widgets::SqlHistory::kLimit + 5; ++i) history.add(QString::number(i));
    EXPECT_EQ(history.entries().size(), pdx::widgets::SqlHistory::kLimit);
    EXPECT_EQ(history.entries().back(), QString::number(pdx::widgets::SqlHistory::kLimit + 4));
}

}  // namespace
