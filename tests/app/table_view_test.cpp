// A click in the table list through the window: the field list, panel 1, the grid and the
// navigator, the failure state, and edits through the grid and the navigator reaching the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "database/field_text.h"
#include "database/header_damage.h"
#include "engine/sql/connection.h"
#include "support/writer_support.h"
#include "widgets/grid_model.h"
#include "window_fixture.h"

namespace {

using apptest::WindowTest;
using Button = pdx::widgets::DbNavigator::Button;
using Names = std::vector<std::string>;

class TableView : public WindowTest {
protected:
    TableView() {
        form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
        // Whether the busy cursor shows while the query opens.
        form().DataSource1.onRowsChanged([this](const pdx::db::RowsChange&) {
            if (form().ADOQuery1.active()) busyWhileOpening = QApplication::overrideCursor() != nullptr;
        });
    }

    void click(const QString& table) {
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << table.toStdString();
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
    }
    void clickBelowTheItems() {
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          QPoint(20, form().ListView1->viewport()->height() - 4));
    }
    QStringList fields() { return itemsOf(form().ListView2); }
    pdx::widgets::GridModel& grid() { return *form().DBGrid1->gridModel(); }
    QStringList gridColumn(int c) {
        QStringList out;
        for (int r = 0; r < grid().rowCount(); ++r) out << grid().data(grid().index(r, c)).toString();
        return out;
    }
    QString lastError() const { return dialogs_.errors.empty() ? QString() : dialogs_.errors.back().text; }
    void navigate(Button b) { QTest::mouseClick(form().DBNavigator1->button(b), Qt::LeftButton); }
    // Return in a cell editor, which the delegate handles once the event loop runs.
    static void enter(QWidget* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Types `text` as an input method would give it (QTest's key clicks take ASCII only).
    static void typeText(QWidget* widget, const QString& text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text, Qt::NoModifier);
    }
    // Runs one statement on the folder in a pdx process of its own, as another program would.
    void otherProgram(const QString& statement) {
        QProcess pdx;
        pdx.start(PDX_BIN_DIR "/pdx", {"sql", apptest::qpath(sample.path()), statement});
        ASSERT_TRUE(pdx.waitForFinished(20000)) << statement.toStdString();
        ASSERT_EQ(pdx.exitCode(), 0) << pdx.readAllStandardError().toStdString();
    }
    // Runs the event loop until `done`, for the file watch's notice or timer, 10 s at most.
    static void waitFor(const std::function<bool()>& done) {
        EXPECT_TRUE(QTest::qWaitFor(done, 10000)) << "still waiting after 10 s";
    }
    // Paints the grid and reads every cell it counts, as scrolling over it would.
    QStringList paintedProblems() {
        form().DBGrid1->grab();
        QStringList problems;
        for (int r = 0; r < grid().rowCount(); ++r)
            for (int c = 0; c < grid().columnCount(); ++c)
                if (grid().data(grid().index(r, c)).toString() == pdx::widgets::GridModel::kUnreadable)
                    problems << grid().data(grid().index(r, c), Qt::ToolTipRole).toString();
        return problems;
    }

    // What a table holds, read by a connection of its own and checked by pxlib.
    Names onDisk(const std::string& table, int column) const {
        pdx::sql::Connection connection(sample.path());
        auto rows = connection.run("select * from " + table).rows;
        Names out;
        for (int64_t r = 0; r < rows->rowCount(); ++r) out.push_back(pdx::db::displayText(rows->value(r, column)));
        pdxtest::expectPxlibAgrees(sample.table(table));
        return out;
    }

    dbtest::SampleFolder sample;  // Items: 3 rows; Keyed: 2; Empty: none
    bool busyWhileOpening = false;
};

TEST_F(TableView, AClickShowsTheTable) {
    openFolder(sample.path());
    click("Items");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(fields(), (QStringList{"Id", "Name", "Price", "Made", "Ok"}));
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_EQ(form().ADOQuery1.sqlText(), "select * from Items\r\n");
    EXPECT_EQ(grid().columnCount(), 5);
    EXPECT_EQ(grid().headerData(1, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(gridColumn(1), (QStringList{"pen", "ink", "pad"}));
    EXPECT_EQ(form().DBGrid1->horizontalHeader()->font(), form().font());
    EXPECT_TRUE(busyWhileOpening);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form().DBNavigator1->button(Button::First)->isEnabled());
    EXPECT_TRUE(form().DBNavigator1->button(Button::Next)->isEnabled());

    click("Empty");
    EXPECT_EQ(fields(), (QStringList{"Id", "Name"}));
    EXPECT_EQ(panel(1), "   レコード数 : 0");
    EXPECT_EQ(grid().rowCount(), 0);
}

TEST_F(TableView, AClickBelowTheItemsQueriesNothingAndEmptiesPanelOne) {
    openFolder(sample.path());
    click("Items");
    busyWhileOpening = false;
    clickBelowTheItems();
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(gridColumn(1), (QStringList{"pen", "ink", "pad"}));  // still the earlier table
    EXPECT_EQ(fields(), (QStringList{"Id", "Name", "Price", "Made", "Ok"}));
    EXPECT_FALSE(busyWhileOpening);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The keyboard moves the selection and runs nothing.
    form().ListView1->setFocus();
    QTest::keyClick(form().ListView1, Qt::Key_Down);
    EXPECT_EQ(form().ADOQuery1.sqlText(), "select * from Items\r\n");
    EXPECT_EQ(panel(1), "");
}

TEST_F(TableView, AnEmptyListChangesNothing) {
    pdxtest::TempDir empty("notables");
    openFolder(empty.path());
    form().statusPanel(1)->setText("before");
    clickBelowTheItems();
    EXPECT_EQ(panel(1), "before");
    EXPECT_FALSE(form().ADOQuery1.active());
}

TEST_F(TableView, TheSameTableTwiceRunsItAgain) {
    openFolder(sample.path());
    click("Keyed");
    EXPECT_EQ(panel(1), "   レコード数 : 2");
    {
        pdx::TableWriter other(sample.table("Keyed"));
        other.insert({int64_t(15), std::string("fifteen")});
        other.commit();
    }
    click("Keyed");
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "fifteen", "twenty"}));
}

TEST_F(TableView, ANameWithASpaceIsShown) {
    std::filesystem::copy_file(sample.table("Keyed"), sample.path() / "My Keyed.DB");
    openFolder(sample.path());
    click("My Keyed");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(form().ADOQuery1.sqlText(), "select * from [My Keyed]\r\n");
    EXPECT_EQ(fields(), (QStringList{"Code", "Label"}));
    EXPECT_EQ(panel(1), "   レコード数 : 2");
}

// Keyed is damaged after the folder was listed.
TEST_F(TableView, AnUnreadableTableLeavesTheListsAndPanelAsTheyWere) {
    openFolder(sample.path());
    click("Items");
    {
        std::ofstream bad(sample.table("Keyed"), std::ios::binary | std::ios::trunc);
        bad << std::string(4096, '\x5a');
    }
    click("Keyed");
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(lastError().contains("Keyed")) << lastError().toStdString();
    EXPECT_EQ(fields(), (QStringList{"Id", "Name", "Price", "Made", "Ok"}));
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_FALSE(form().ADOQuery1.active());
    EXPECT_EQ(grid().rowCount(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (int b = 0; b < Button::ButtonCount; ++b) EXPECT_FALSE(form().DBNavigator1->button(Button(b))->isEnabled());
}

// A header whose blocks cannot back its record count is refused with the message pdx gives.
TEST_F(TableView, ATableWhoseHeaderItsBlocksCannotBackIsRefusedAsPdxRefusesIt) {
    for (const auto& damage : dbtest::kHeaderDamages) {
        SCOPED_TRACE(damage.name);
        dbtest::SampleFolder folder;
        damage.apply(folder.table("Items"));
        QProcess pdx;
        pdx.start(PDX_BIN_DIR "/pdx", {"schema", apptest::qpath(folder.path()), "Items"});
        ASSERT_TRUE(pdx.waitForFinished(20000));
        EXPECT_EQ(pdx.exitCode(), 1);
        const QString said = QString::fromUtf8(pdx.readAllStandardError()).trimmed();
        const QString message = said.mid(said.indexOf("Items.DB: "));
        ASSERT_TRUE(said.startsWith("pdx: ") && message.startsWith("Items.DB: ")) << said.toStdString();
        dialogs_.errors.clear();
        openFolder(folder.path());
        click("Items");
        ASSERT_EQ(dialogs_.errors.size(), 1u);
        EXPECT_TRUE(lastError().contains(message)) << lastError().toStdString() << "\n" << said.toStdString();
        EXPECT_FALSE(form().ADOQuery1.active());
        EXPECT_EQ(grid().rowCount(), 0);
        EXPECT_EQ(form().DBGrid1->verticalHeader()->count(), 0);
        form().DBGrid1->grab();
    }
}

TEST_F(TableView, EditsThroughTheGridAndTheNavigatorReachTheFile) {
    openFolder(sample.path());
    click("Keyed");
    pdx::widgets::DbGrid& g = *form().DBGrid1;
    g.setCurrentIndex(grid().index(1, 1));
    grid().setData(grid().index(1, 1), "二十");
    navigate(Button::Post);
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"ten", "二十"}));

    navigate(Button::Insert);
    grid().setData(grid().index(1, 0), "15");
    grid().setData(grid().index(1, 1), "十五");
    navigate(Button::Post);
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"ten", "十五", "二十"}));

    dialogs_.confirmAnswers = {false};
    navigate(Button::Delete);
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"ten", "十五", "二十"}));
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0].text, "レコードを削除しますか？");
    dialogs_.confirmAnswers = {true};
    navigate(Button::Delete);
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"ten", "二十"}));
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "二十"}));
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();

    // A key violation: shown in the default error box, the row stays in insertion.
    navigate(Button::Insert);
    grid().setData(grid().index(g.currentIndex().row(), 0), "10");
    navigate(Button::Post);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_EQ(dialogs_.errors[0].caption, pdx::app::applicationTitle());
    EXPECT_EQ(form().ADOQuery1.state(), pdx::db::DataSetState::Insert);
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"ten", "二十"}));
}

// 〜 typed into a cell of a Shift-JIS table: the grid asks before storing ～ in its place. No
// keeps the typed text in its open editor, and neither a post nor a move to another row takes
// it; yes stores the form, which the post writes.
TEST_F(TableView, ALookAlikeTypedIntoACellIsStoredInItsCodePageFormOnlyWhenTheUserAgrees) {
    openFolder(sample.path());
    click("Items");
    pdx::widgets::DbGrid& g = *form().DBGrid1;
    const QModelIndex cell = grid().index(0, 1);
    g.setCurrentIndex(cell);
    QTest::keyClick(&g, Qt::Key_X);  // opens the editor with the key typed
    auto* editor = qobject_cast<QLineEdit*>(g.indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    typeText(editor, "〜");
    ASSERT_EQ(editor->text(), "x〜");

    dialogs_.confirmAnswers = {false};
    enter(editor);
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    const QString question = dialogs_.questions[0].text;
    EXPECT_TRUE(question.contains("「〜」(U+301C) →「～」(U+FF5E)")) << question.toStdString();
    EXPECT_EQ(g.indexWidget(cell), editor);
    EXPECT_EQ(editor->text(), "x〜");

    navigate(Button::Post);  // asked again, answered no again
    EXPECT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_EQ(g.indexWidget(cell), editor);
    g.setCurrentIndex(grid().index(1, 1));
    EXPECT_EQ(dialogs_.questions.size(), 3u);
    EXPECT_EQ(g.currentIndex(), cell);
    EXPECT_EQ(form().ADOQuery1.currentRow(), 0);
    EXPECT_EQ(g.indexWidget(cell), editor);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(onDisk("Items", 1), (Names{"pen", "ink", "pad"}));

    dialogs_.confirmAnswers = {true};
    enter(editor);
    EXPECT_EQ(dialogs_.questions.size(), 4u);
    EXPECT_EQ(g.indexWidget(cell), nullptr);
    EXPECT_EQ(grid().data(cell).toString(), "x～");
    navigate(Button::Post);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(onDisk("Items", 1), (Names{"x～", "ink", "pad"}));

    // ¥ has no form of its own: nothing is asked, and the post is refused with the reason.
    g.setCurrentIndex(grid().index(1, 1));
    QTest::keyClick(&g, Qt::Key_Y);
    editor = qobject_cast<QLineEdit*>(g.indexWidget(grid().index(1, 1)));
    ASSERT_NE(editor, nullptr);
    typeText(editor, "¥");
    enter(editor);
    navigate(Button::Post);
    EXPECT_EQ(dialogs_.questions.size(), 4u);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(lastError().contains("U+00A5")) << lastError().toStdString();
    EXPECT_EQ(onDisk("Items", 1), (Names{"x～", "ink", "pad"}));
}

// A statement on the SQL tab closes the query; the next click shows what the table now holds.
TEST_F(TableView, TheGridAfterAChangeOnTheSqlTab) {
    openFolder(sample.path());
    click("Keyed");
    form().Memo1->setPlainText("insert into Keyed values (15, 'fifteen')");
    form().SpeedButton1->click();
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(grid().rowCount(), 0);
    click("Keyed");
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "fifteen", "twenty"}));
    EXPECT_EQ(panel(1), "   レコード数 : 3");
}

// Another program writes the table the grid shows. The grid goes on painting what it counted
// without calling anything damaged; its next edit finds its record by the key, and then it
// shows the table as the file now holds it.
TEST_F(TableView, TheGridFollowsAnotherProgramsChanges) {
    openFolder(sample.path());
    click("Keyed");
    ASSERT_EQ(gridColumn(1), (QStringList{"ten", "twenty"}));
    otherProgram("insert into Keyed values (5, 'five')");
    otherProgram("insert into Keyed values (15, 'fifteen')");
    EXPECT_EQ(paintedProblems(), QStringList());
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "twenty"}));

    form().DBGrid1->setCurrentIndex(grid().index(1, 1));
    grid().setData(grid().index(1, 1), "二十");
    navigate(Button::Post);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"five", "ten", "fifteen", "二十"}));
    EXPECT_EQ(gridColumn(1), (QStringList{"five", "ten", "fifteen", "二十"}));
    EXPECT_EQ(grid().data(grid().index(form().DBGrid1->currentIndex().row(), 1)).toString(), "二十");

    // Rows the grid counts are deleted: moving over them and painting report nothing, and an
    // edit of a record that is gone is refused in words, the file left as the other made it.
    otherProgram("delete from Keyed where Code < 15");
    navigate(Button::First);
    navigate(Button::Last);
    EXPECT_EQ(paintedProblems(), QStringList());
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    form().DBGrid1->setCurrentIndex(grid().index(0, 1));
    grid().setData(grid().index(0, 1), "五");
    navigate(Button::Post);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(lastError().contains("ほかの処理で変更されています")) << lastError().toStdString();
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"fifteen", "二十"}));

    form().ADOQuery1.cancel();
    click("Keyed");
    EXPECT_EQ(panel(1), "   レコード数 : 2");
    EXPECT_EQ(gridColumn(1), (QStringList{"fifteen", "二十"}));
}

// Another program rebuilds the table under the grid with other fields: the grid's cells and
// edits say so instead of reading the new records by the old fields, and nothing is written;
// a click shows the table as it now is.
TEST_F(TableView, TheGridOfATableRebuiltByAnotherProgramSaysSo) {
    openFolder(sample.path());
    click("Keyed");
    ASSERT_EQ(gridColumn(1), (QStringList{"ten", "twenty"}));
    otherProgram("alter table Keyed drop column Label");
    otherProgram("alter table Keyed add column Other text(10)");  // the same bytes as Label
    const auto before = pdxtest::snapshotFolder(sample.path());
    const QStringList problems = paintedProblems();
    EXPECT_FALSE(problems.isEmpty());
    for (const QString& p : problems) EXPECT_TRUE(p.contains("Keyed のフィールドは")) << p.toStdString();

    navigate(Button::Insert);
    grid().setData(grid().index(form().DBGrid1->currentIndex().row(), 0), "30");
    grid().setData(grid().index(form().DBGrid1->currentIndex().row(), 1), "thirty");
    navigate(Button::Post);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(lastError().contains("Keyed のフィールドは")) << lastError().toStdString();
    EXPECT_TRUE(pdxtest::changedFiles(before, pdxtest::snapshotFolder(sample.path())).empty());

    form().ADOQuery1.cancel();
    click("Keyed");
    EXPECT_EQ(fields(), (QStringList{"Code", "Other"}));
    EXPECT_EQ(gridColumn(0), (QStringList{"10", "20"}));
    EXPECT_EQ(paintedProblems(), QStringList());
}

// ---------------------------------------------------------------------------------------
// The grid follows another program's change while it is idle, with no click.

struct OutsideChange {
    const char* name;
    const char* table;
    int currentRow;         // where the grid stands before the change
    const char* statement;  // run by a pdx process of its own
    QStringList rows;       // column 1 afterwards
    QString current;        // column 1 of the current row afterwards
};

void PrintTo(const OutsideChange& c, std::ostream* out) {
    *out << c.name;
}

class TableFollows : public TableView, public ::testing::WithParamInterface<OutsideChange> {
protected:
    QString currentName() {
        const int row = int(form().ADOQuery1.currentRow());
        return row < 0 ? QString() : grid().data(grid().index(row, 1)).toString();
    }
};

TEST_P(TableFollows, AChangeByAnotherProgramShowsWithoutAClick) {
    const OutsideChange& c = GetParam();
    openFolder(sample.path());
    click(c.table);
    form().DBGrid1->setCurrentIndex(grid().index(c.currentRow, 1));
    ASSERT_EQ(form().ADOQuery1.currentRow(), c.currentRow);
    otherProgram(c.statement);
    waitFor([&] { return gridColumn(1) == c.rows; });
    EXPECT_EQ(gridColumn(1), c.rows);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(form().DBGrid1->currentIndex().row(), form().ADOQuery1.currentRow());
    EXPECT_EQ(panel(1), QString::fromStdString(pdx::db::recordCountText(c.rows.size())));
    EXPECT_EQ(paintedProblems(), QStringList());
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Window, TableFollows,
    ::testing::Values(
        // Keyed: the current record is found again by its key.
        OutsideChange{"InsertBeforeTheCurrent",
                      "Keyed",
                      1,
                      "insert into Keyed values (15, 'fifteen')",
                      {"ten", "fifteen", "twenty"},
                      "twenty"},
        OutsideChange{"InsertAfterTheCurrent",
                      "Keyed",
                      0,
                      "insert into Keyed values (30, 'thirty')",
                      {"ten", "twenty", "thirty"},
                      "ten"},
        OutsideChange{"DeleteBeforeTheCurrent", "Keyed", 1, "delete from Keyed where Code = 10", {"twenty"}, "twenty"},
        OutsideChange{"UpdateOfTheCurrent",
                      "Keyed",
                      1,
                      "update Keyed set Label = '二十' where Code = 20",
                      {"ten", "二十"},
                      "二十"},
        OutsideChange{"DeleteOfTheCurrent", "Keyed", 1, "delete from Keyed where Code = 20", {"ten"}, "ten"},
        OutsideChange{"DeleteOfEveryRow", "Keyed", 0, "delete from Keyed", {}, ""},
        // Items has no key: the current row keeps its position.
        OutsideChange{"UnkeyedInsert",
                      "Items",
                      1,
                      "insert into Items (Id, Name) values (4, 'cap')",
                      {"pen", "ink", "pad", "cap"},
                      "ink"},
        OutsideChange{
            "UnkeyedDeleteOfTheLast", "Items", 2, "delete from Items where Name = 'pad'", {"pen", "ink"}, "ink"}),
    [](const auto& info) { return std::string(info.param.name); });

// A change that comes while a row is being edited waits: the typed text stays, nothing is read
// again until the row is posted, and then both the post and the other change show.
TEST_F(TableView, AChangeDuringAnEditWaitsUntilThePost) {
    openFolder(sample.path());
    click("Keyed");
    form().DBGrid1->setCurrentIndex(grid().index(1, 1));
    grid().setData(grid().index(1, 1), "二十");
    ASSERT_EQ(form().ADOQuery1.state(), pdx::db::DataSetState::Edit);
    otherProgram("insert into Keyed values (5, 'five')");
    form().tableWatch().check();
    QCoreApplication::processEvents();
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "二十"}));
    EXPECT_EQ(form().ADOQuery1.state(), pdx::db::DataSetState::Edit);
    EXPECT_EQ(panel(1), "   レコード数 : 2");

    navigate(Button::Post);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    waitFor([&] { return panel(1) == "   レコード数 : 3"; });
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_EQ(gridColumn(1), (QStringList{"five", "ten", "二十"}));
    EXPECT_EQ(grid().data(grid().index(form().DBGrid1->currentIndex().row(), 1)).toString(), "二十");
    EXPECT_EQ(onDisk("Keyed", 1), (Names{"five", "ten", "二十"}));
}

// A cancelled edit reads the change it held back, too.
TEST_F(TableView, AChangeDuringAnEditShowsAfterTheCancel) {
    openFolder(sample.path());
    click("Keyed");
    grid().setData(grid().index(0, 1), "十");
    otherProgram("insert into Keyed values (30, 'thirty')");
    form().tableWatch().check();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid().rowCount(), 2);
    form().ADOQuery1.cancel();
    waitFor([&] { return grid().rowCount() == 3; });
    EXPECT_EQ(gridColumn(1), (QStringList{"ten", "twenty", "thirty"}));
    EXPECT_EQ(form().ADOQuery1.currentRow(), 0);
}

// The table's files go away, or are overwritten with bytes that are no table: the grid keeps
// its rows, each cell saying the table cannot be read, and panel 1 says why; nothing is
// editable and nothing is written.
TEST_F(TableView, ATableGoneOrDamagedUnderTheGridIsSaidInTheCells) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removed" : "damaged");
        dbtest::SampleFolder folder;
        openFolder(folder.path());
        click("Keyed");
        if (remove) {
            std::filesystem::remove(folder.table("Keyed"));
        } else {
            std::ofstream bad(folder.table("Keyed"), std::ios::binary | std::ios::trunc);
            bad << std::string(4096, '\x5a');
        }
        waitFor([&] { return panel(1).contains("読み直せません"); });
        EXPECT_TRUE(panel(1).contains("Keyed")) << panel(1).toStdString();
        EXPECT_EQ(grid().rowCount(), 2);
        EXPECT_EQ(grid().data(grid().index(0, 1)).toString(), pdx::widgets::GridModel::kUnreadable);
        EXPECT_TRUE(grid().data(grid().index(0, 1), Qt::ToolTipRole).toString().contains("Keyed"));
        EXPECT_FALSE(grid().flags(grid().index(0, 1)) & Qt::ItemIsEditable);
        EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    }
}

}  // namespace

namespace {

// The grid's row indicator as painted for the row of `cell`: the strip left of the cells.
QImage indicatorOf(pdx::widgets::DbGrid& grid, const QModelIndex& cell) {
    const QRect row = grid.visualRect(cell).translated(grid.viewport()->pos());
    return grid.grab(QRect(0, row.top(), grid.viewport()->x(), row.height())).toImage();
}

}  // namespace

// On a table of many rows the indicator follows the current row to the last one: it marks
// that row alone, as browsed and then as edited, where the user sees it.
TEST_F(TableView, TheIndicatorMarksTheLastOfManyRows) {
    constexpr int kRows = 200000;
    std::vector<std::vector<pdx::Value>> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) rows.push_back({int64_t(i), std::string("r") + std::to_string(i)});
    dbtest::makeTable(sample.table("Many"), {{"Id", pdx::FieldType::Long, 0}, {"Name", pdx::FieldType::Alpha, 10}},
                      1, rows);
    openFolder(sample.path());
    click("Many");
    navigate(Button::Last);
    pdx::widgets::DbGrid& view = *form().DBGrid1;
    const pdx::widgets::GridModel& model = *view.gridModel();
    ASSERT_EQ(model.tableRow(view.currentIndex().row()), kRows - 1);
    EXPECT_EQ(form().ADOQuery1.currentRow(), kRows - 1);
    EXPECT_LE(view.verticalHeader()->count(), pdx::widgets::GridModel::kWindowRows) << "rows the view keeps";
    int marked = 0;
    for (int r = 0; r < grid().rowCount(); ++r)
        if (!grid().headerData(r, Qt::Vertical).toString().isEmpty()) ++marked;
    EXPECT_EQ(marked, 1);
    const int lastShown = model.modelRow(kRows - 1);
    EXPECT_EQ(grid().headerData(lastShown, Qt::Vertical).toString(), pdx::widgets::GridModel::kBrowseMark);

    const QModelIndex last = view.currentIndex(), above = grid().index(lastShown - 1, last.column());
    ASSERT_TRUE(view.viewport()->rect().contains(view.visualRect(last))) << "the last row in view";
    const QImage browsed = indicatorOf(view, last), unmarked = indicatorOf(view, above);
    EXPECT_NE(browsed, unmarked) << "a mark painted on the current row";

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_X);
    ASSERT_EQ(form().ADOQuery1.state(), pdx::db::DataSetState::Edit);
    EXPECT_EQ(grid().headerData(lastShown, Qt::Vertical).toString(), pdx::widgets::GridModel::kEditMark);
    const QImage edited = indicatorOf(view, last);
    EXPECT_NE(edited, browsed) << "the edit mark in place of the browse mark";
    EXPECT_NE(edited, unmarked);
    QTest::keyClick(view.indexWidget(last), Qt::Key_Escape);
}
