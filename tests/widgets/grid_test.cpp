// The grid over the data set: what it shows, how it follows the data set, its keys, and what
// reaches the table files.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>

#include "engine/paradox/format/header.h"
#include "engine/paradox/table/table.h"
#include "grid_fixture.h"
#include "support/temp_dir.h"

namespace {

using widgettest::Names;
using State = pdx::db::DataSetState;

class GridTest : public widgettest::GridFixture {};

TEST_F(GridTest, ShowsTheTableAsAJapaneseUserReadsIt) {
    EXPECT_EQ(model().rowCount(), 0);
    open("Items");
    ASSERT_EQ(model().columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << model().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Id", "Name", "Price", "Made", "Ok"}));
    EXPECT_EQ(column(1), (QStringList{"pen", "ink", "pad"}));
    EXPECT_EQ(column(3), (QStringList{"2020/01/02", "2021/03/04", ""}));
    EXPECT_EQ(column(4), (QStringList{"True", "False", ""}));
    EXPECT_EQ(model().data(model().index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    EXPECT_EQ(model().data(model().index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::Alignment());
    EXPECT_EQ(indicator(0), pdx::widgets::GridModel::kBrowseMark);
    EXPECT_EQ(indicator(1), "");
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(grid.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_TRUE(grid.showGrid());
    EXPECT_EQ(grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}

TEST_F(GridTest, ShowsEveryKindOfValue) {
    pdx::CreateOptions options;
    pdx::createTable(folder.table("Kinds"),
                     {{"At", pdx::FieldType::Time, 0},
                      {"Stamp", pdx::FieldType::Timestamp, 0},
                      {"Money", pdx::FieldType::Currency, 0},
                      {"Note", pdx::FieldType::Memo, 11},
                      {"Pic", pdx::FieldType::Binary, 10}},
                     options);
    {
        pdx::TableWriter w(folder.table("Kinds"));
        const double stamp = double(dbtest::date(2024, 2, 29).days) * 86400000.0 + (13 * 3600 + 5 * 60 + 9) * 1000.0;
        w.insert({pdx::Time{(9 * 3600 + 8 * 60 + 7) * 1000}, pdx::Timestamp{stamp}, 1234567.5,
                  std::string("一行目\r\n二行目"), pdx::Bytes{"\x89PNG"}});
        w.commit();
    }
    open("Kinds");
    EXPECT_EQ(shown(0, 0), "09:08:07");
    EXPECT_EQ(shown(0, 1), "2024/02/29 13:05:09");
    EXPECT_EQ(shown(0, 2), "1234567.5");
    EXPECT_EQ(shown(0, 3), "一行目" + pdx::widgets::GridModel::kMoreLinesMark);
    EXPECT_EQ(model().data(model().index(0, 3), Qt::EditRole).toString(), "一行目\r\n二行目");
    EXPECT_EQ(shown(0, 4), "(BLOB)");
    EXPECT_TRUE(model().flags(model().index(0, 3)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model().flags(model().index(0, 4)) & Qt::ItemIsEditable);

    // The memo is edited with its lines; unchanged, it is not written again.
    const auto before = pdxtest::snapshotFolder(folder.path());
    select(0, 3);
    grid.edit(model().index(0, 3));
    auto* editor = qobject_cast<QPlainTextEdit*>(grid.indexWidget(model().index(0, 3)));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), "一行目\n二行目");
    source.updateRecord();  // as a navigator command does: the editor hands back its text
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_TRUE(pdxtest::changedFiles(before, pdxtest::snapshotFolder(folder.path())).empty());

    grid.edit(model().index(0, 3));
    editor = qobject_cast<QPlainTextEdit*>(grid.indexWidget(model().index(0, 3)));
    ASSERT_NE(editor, nullptr);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "three");
    source.updateRecord();
    query.post();
    EXPECT_EQ(pdxtest::readRecords(folder.table("Kinds"))[0][3], pdx::Value(std::string("一行目\r\n二行目\r\nthree")));
}

TEST_F(GridTest, AnUnreadableCellSaysSo) {
    pdx::CreateOptions options;
    pdx::createTable(folder.table("Notes"), {{"Id", pdx::FieldType::Long, 0}, {"Note", pdx::FieldType::Memo, 11}},
                     options);
    {
        pdx::TableWriter w(folder.table("Notes"));
        w.insert({int64_t(1), std::string(300, 'n')});
        w.commit();
    }
    std::filesystem::remove(folder.path() / "Notes.MB");
    open("Notes");
    grid.grab();  // painting must not throw
    EXPECT_EQ(shown(0, 0), "1");
    EXPECT_EQ(shown(0, 1), pdx::widgets::GridModel::kUnreadable);
    const QString tip = model().data(model().index(0, 1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Notes.MB")) << tip.toStdString();
    EXPECT_EQ(model().data(model().index(0, 1), Qt::ForegroundRole).value<QColor>(),
              pdx::widgets::GridModel::kNotExactColour);
    EXPECT_FALSE(model().data(model().index(0, 0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model().flags(model().index(0, 1)) & Qt::ItemIsEditable);
}

// Text its code page does not decode shows what does, with 〓 for each byte that does not, in
// the error colour; it is not offered for editing, and a post of the row's other fields keeps
// its bytes in the .MB exactly.
TEST_F(GridTest, UndecodableTextShowsMarkedAndKeepsItsBytes) {
    pdx::CreateOptions options;
    options.codePage = 1251;
    const auto table = folder.table("Cyr");
    pdx::createTable(
        table,
        {{"Id", pdx::FieldType::Long, 0}, {"Name", pdx::FieldType::Alpha, 10}, {"Note", pdx::FieldType::Memo, 11}},
        options);
    {
        pdx::TableWriter w(table);
        w.insert({int64_t(1), std::string("ok"), std::string("Мир, " + std::string(200, 'x'))});
        w.insert({int64_t(2), std::string("ok"), std::string("plain")});
        w.commit();
    }
    pdxtest::patchLe16(table, pdx::hdr::CodePage, 936);  // declares what the text is not
    auto mb = table;
    mb.replace_extension(".MB");
    const std::string mbBefore = pdxtest::readFile(mb);

    open("Cyr");
    grid.grab();
    const QString note = model().data(model().index(0, 2), Qt::EditRole).toString();
    EXPECT_TRUE(note.contains(QString::fromUtf8("\u3013"))) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QString(200, 'x'))) << note.toStdString();
    EXPECT_EQ(model().data(model().index(0, 2), Qt::ForegroundRole).value<QColor>(),
              pdx::widgets::GridModel::kNotExactColour);
    EXPECT_TRUE(model().data(model().index(0, 2), Qt::ToolTipRole).toString().contains("936"));
    EXPECT_FALSE(model().flags(model().index(0, 2)) & Qt::ItemIsEditable);
    // The text that decodes is exact, and as usual.
    EXPECT_EQ(shown(1, 2), "plain");
    EXPECT_FALSE(model().data(model().index(1, 2), Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model().flags(model().index(1, 2)) & Qt::ItemIsEditable);

    type(0, 1, "changed");
    query.post();
    EXPECT_TRUE(gridErrors.isEmpty()) << gridErrors.join("\n").toStdString();
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_EQ(shown(0, 1), "changed");
    EXPECT_EQ(pdxtest::readFile(mb), mbBefore);
    pdx::Table reread(table, pdx::Table::Options{1251});
    EXPECT_EQ(reread.value(0, 1), pdx::Value(std::string("changed")));
    EXPECT_EQ(std::get<std::string>(reread.value(0, 2)).substr(0, 7), "Мир,");
}

// Qt's own model checker watches every change; rows come and go without a reset.
TEST_F(GridTest, TheModelFollowsTheDataSetWithoutResetting) {
    open("Keyed");
    QStringList warnings;
    static QStringList* sink = nullptr;
    sink = &warnings;
    const auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *sink << m; });
    {
        QAbstractItemModelTester tester(&model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model(), &QAbstractItemModel::rowsMoved);

        select(1);
        key(Qt::Key_Insert);  // a new row above "twenty"
        EXPECT_EQ(column(1), (QStringList{"ten", "", "twenty"}));
        EXPECT_EQ(indicator(1), pdx::widgets::GridModel::kInsertMark);
        EXPECT_EQ(grid.currentIndex().row(), 1);
        type(1, 0, "5");
        type(1, 1, "five");
        select(2);  // posted: the key puts it first
        EXPECT_EQ(column(1), (QStringList{"five", "ten", "twenty"}));
        EXPECT_EQ(grid.currentIndex().row(), 2);
        EXPECT_EQ(indicator(2), pdx::widgets::GridModel::kBrowseMark);
        type(2, 1, "TWENTY");
        EXPECT_EQ(indicator(2), pdx::widgets::GridModel::kEditMark);
        select(0);
        dialogs.confirmAnswers = {true};
        key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(column(1), (QStringList{"ten", "TWENTY"}));

        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(inserted.count(), 1);
        EXPECT_EQ(moved.count(), 1);
        EXPECT_EQ(removed.count(), 1);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.join("\n"), "");
    expectOnDisk("Keyed", 1, {"ten", "TWENTY"});
}

TEST_F(GridTest, InsertAppendAndEscape) {
    open("Items");
    select(1);
    key(Qt::Key_Insert);
    EXPECT_EQ(query.state(), State::Insert);
    EXPECT_EQ(column(1), (QStringList{"pen", "", "ink", "pad"}));
    key(Qt::Key_Escape);  // an untouched new row: the insertion is cancelled
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_EQ(column(1), (QStringList{"pen", "ink", "pad"}));
    EXPECT_EQ(grid.currentIndex().row(), 1);

    select(2);
    key(Qt::Key_Down);  // on the last row: a new row is appended
    EXPECT_EQ(query.state(), State::Insert);
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_EQ(grid.currentIndex().row(), 3);
    key(Qt::Key_Down);  // nobody typed into it: no second one
    EXPECT_EQ(model().rowCount(), 4);
    key(Qt::Key_Up);  // left untouched: dropped
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(grid.currentIndex().row(), 2);

    key(Qt::Key_Down);
    EXPECT_EQ(grid.currentIndex().column(), 0);  // a new row starts in its first column
    type(3, 0, "4");
    type(3, 1, "tail");
    select(3, 1);
    key(Qt::Key_Escape);  // the cell's typed text goes, the row stays new
    EXPECT_EQ(shown(3, 1), "");
    EXPECT_EQ(query.state(), State::Insert);
    type(3, 1, "tail");
    key(Qt::Key_Up);  // leaving the row posts it
    EXPECT_EQ(query.state(), State::Browse);
    expectOnDisk("Items", 1, {"pen", "ink", "pad", "tail"});

    // Esc on an edited row: first the cell, then the row.
    select(0);
    type(0, 1, "quill");
    type(0, 0, "7");
    key(Qt::Key_Escape);  // the current cell (Name) goes back
    EXPECT_EQ(shown(0, 1), "pen");
    EXPECT_EQ(shown(0, 0), "7");
    EXPECT_EQ(query.state(), State::Edit);
    key(Qt::Key_Escape);  // Name unchanged now: the row's edit is cancelled
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_EQ(shown(0, 0), "1");
    EXPECT_TRUE(gridErrors.isEmpty()) << gridErrors.join("\n").toStdString();
    expectOnDisk("Items", 0, {"1", "2", "3", "4"});
}

TEST_F(GridTest, TypingInACellAndLeavingTheRowPostsIt) {
    open("Items");
    const QModelIndex cell = model().index(1, 1);
    select(1);
    grid.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->setText("万年筆");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the editor is closed by a queued call
    EXPECT_EQ(query.state(), State::Edit);
    EXPECT_EQ(shown(1, 1), "万年筆");
    expectOnDisk("Items", 1, {"pen", "ink", "pad"});  // not yet
    key(Qt::Key_Down);
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_EQ(grid.currentIndex().row(), 2);
    expectOnDisk("Items", 1, {"pen", "万年筆", "pad"});
}

TEST_F(GridTest, CtrlDelAsksFirst) {
    open("Items");
    select(1);
    dialogs.confirmAnswers = {false};
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(dialogs.questions, (std::vector<QString>{"確認|レコードを削除しますか？"}));
    expectOnDisk("Items", 1, {"pen", "ink", "pad"});

    dialogs.confirmAnswers = {true};
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(column(1), (QStringList{"pen", "pad"}));
    EXPECT_EQ(grid.currentIndex().row(), 1);  // the next row
    expectOnDisk("Items", 1, {"pen", "pad"});
}

// A key violation: the error is shown, the typed values stay and the row stays in insertion.
TEST_F(GridTest, AFailingPostKeepsTheRowInEditing) {
    open("Keyed");
    key(Qt::Key_Insert);
    type(0, 0, "20");
    type(0, 1, "again");
    select(2);
    ASSERT_EQ(gridErrors.size(), 1);
    EXPECT_EQ(query.state(), State::Insert);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(shown(0, 0), "20");
    EXPECT_EQ(shown(0, 1), "again");
    EXPECT_EQ(indicator(0), pdx::widgets::GridModel::kInsertMark);
    expectOnDisk("Keyed", 1, {"ten", "twenty"});

    type(0, 0, "30");
    select(2);
    EXPECT_EQ(query.state(), State::Browse);
    expectOnDisk("Keyed", 1, {"ten", "twenty", "again"});
}

TEST_F(GridTest, AReadOnlyResultRefusesEditingWithItsReason) {
    query.setSqlText("select i.Name, k.Label from Items i, Keyed k");
    query.open();
    EXPECT_FALSE(query.canModify());
    EXPECT_FALSE(model().flags(model().index(0, 0)) & Qt::ItemIsEditable);
    key(Qt::Key_Insert);
    ASSERT_EQ(gridErrors.size(), 1);
    try {
        query.insert();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(gridErrors[0].toStdString(), e.what());
    }
    select(model().rowCount() - 1);
    key(Qt::Key_Down);  // stays at the end, quietly
    EXPECT_EQ(model().rowCount(), 6);
    EXPECT_EQ(gridErrors.size(), 1);
}

// Another program (here the SQL tab's statement on a connection of its own) adds a record
// while the grid shows the table: the next post finds its record and the grid shows both.
TEST_F(GridTest, AChangeMadeElsewhereIsShownAfterTheNextPost) {
    open("Keyed");
    grid.grab();  // the user has seen the rows
    pdx::sql::Connection other(folder.path());
    other.run("insert into Keyed values (15, 'fifteen')");
    select(1);
    type(1, 1, "TWENTY");
    select(0);
    EXPECT_TRUE(gridErrors.isEmpty()) << gridErrors.join("\n").toStdString();
    EXPECT_EQ(column(1), (QStringList{"ten", "fifteen", "TWENTY"}));
    EXPECT_EQ(grid.currentIndex().row(), 0);
    expectOnDisk("Keyed", 1, {"ten", "fifteen", "TWENTY"});
}

}  // namespace

namespace {

class GridKeysInEditor : public widgettest::GridFixture {};

// Up and Down in an open cell editor hand its text over and move, posting the row.
TEST_F(GridKeysInEditor, UpAndDownLeaveTheEditorAndTheRow) {
    open("Items");
    select(0);
    grid.setFocus();
    const QModelIndex cell = model().index(0, 1);
    grid.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "quill");
    QTest::keyClick(editor, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(grid.currentIndex().row(), 1);
    EXPECT_EQ(query.state(), State::Browse);
    expectOnDisk("Items", 1, {"quill", "ink", "pad"});
}

}  // namespace
