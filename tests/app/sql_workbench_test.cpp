// The SQL tab and the SQL menu through the window: the execute button, and loading and saving
// SQL files with the dialogs' settings, the folder they move and the errors they show.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include "engine/sql/connection.h"
#include "support/temp_dir.h"
#include "widgets/db_grid.h"
#include "widgets/grid_model.h"
#include "widgets/qt_dialogs.h"
#include "widgets/stop_prompt.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::qpath;
using apptest::WindowTest;
namespace widgets = pdx::widgets;
using namespace std::string_literals;

const std::string kUtf8Mark = "\xEF\xBB\xBF";

class SqlTab : public WindowTest {
protected:
    void runEditor(const QString& text) {
        form().Memo1->setPlainText(text);
        form().SpeedButton1->click();
    }
    QString lastError() const { return dialogs_.errors.empty() ? QString() : dialogs_.errors.back().text; }

    dbtest::SampleFolder sample;  // Items: 3 rows; Keyed: 2; Empty: none
};

TEST_F(SqlTab, QueriesShowTheirCountAndCommandsClearIt) {
    openFolder(sample.path());
    runEditor("select * from Items");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_TRUE(form().ADOQuery1.active());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    runEditor("update Items set Name = 'Selected' where Id = 1");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "");
    EXPECT_FALSE(form().ADOQuery1.active());

    runEditor("select Name\nfrom Items\nwhere Id = 1\n");
    EXPECT_EQ(form().ADOQuery1.sqlText(), "select Name\r\nfrom Items\r\nwhere Id = 1\r\n");
    EXPECT_EQ(panel(1), "   レコード数 : 1");
    EXPECT_EQ(form().ADOQuery1.displayText(0, 0), "Selected");  // the update ran once, as a command

    runEditor("delete from Items");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "");
    runEditor("SELECT * FROM Items");
    EXPECT_EQ(panel(1), "   レコード数 : 0");
}

// Several statements run as one script: the last query's rows are shown; the first that fails
// stops it, is named by its line, and nothing of the script is left.
TEST_F(SqlTab, AScriptRunsWholeAndShowsItsLastQuery) {
    openFolder(sample.path());
    runEditor(
        "update Items set Name = 'a;b' where Id = 1;\nupdate Keyed set Label = 'x';\nselect Name from Items where Id = "
        "1");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 1");
    EXPECT_EQ(form().ADOQuery1.displayText(0, 0), "a;b");

    const std::string itemsBefore = pdxtest::readFile(sample.table("Items"));
    runEditor("update Items set Name = 'gone';\n\nselect nosuch from Items;");
    ASSERT_FALSE(dialogs_.errors.empty());
    EXPECT_TRUE(lastError().contains("3 行目")) << lastError().toStdString();
    EXPECT_EQ(pdxtest::readFile(sample.table("Items")), itemsBefore);
}

// BEGIN on the SQL tab: the notices panel says so until COMMIT or ROLLBACK, and closing the
// window asks whether to commit; cancelling keeps the window and the transaction.
TEST_F(SqlTab, ATransactionIsNoticedAndAskedAboutOnClose) {
    openFolder(sample.path());
    const std::string itemsBefore = pdxtest::readFile(sample.table("Items"));
    runEditor("BEGIN");
    EXPECT_EQ(panel(2), "トランザクション中");
    runEditor("update Items set Name = 'rolled' where Id = 2");
    EXPECT_EQ(panel(2), "トランザクション中");
    runEditor("select Name from Items where Id = 2");
    EXPECT_EQ(form().ADOQuery1.displayText(0, 0), "rolled");  // its own change
    runEditor("ROLLBACK");
    EXPECT_NE(panel(2), "トランザクション中");
    EXPECT_EQ(pdxtest::readFile(sample.table("Items")), itemsBefore);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();

    runEditor("BEGIN; update Items set Name = 'kept' where Id = 3");
    EXPECT_EQ(panel(2), "トランザクション中");
    EXPECT_FALSE(form().close());  // asked, and the user cancels
    ASSERT_EQ(dialogs_.saveQuestions.size(), 1u);
    EXPECT_TRUE(dialogs_.saveQuestions.back().text.contains("トランザクション"));
    EXPECT_EQ(pdxtest::readFile(sample.table("Items")), itemsBefore);
    dialogs_.saveAnswers.push_back(widgets::SaveChoice::Save);
    EXPECT_TRUE(form().close());
    pdx::sql::Connection other(sample.path());
    EXPECT_EQ(other.run("select Name from Items where Id = 3").rows->value(0, 0), pdx::Value(std::string("kept")));
}

// Opening another folder during a transaction asks too; 「破棄」 rolls it back.
TEST_F(SqlTab, OpeningAnotherFolderDuringATransactionAsksAndCanRollBack) {
    openFolder(sample.path());
    const std::string keyedBefore = pdxtest::readFile(sample.table("Keyed"));
    runEditor("BEGIN; update Keyed set Label = 'dropped'");
    dialogs_.folderAnswers.push_back(qpath(sample.path()));
    dialogs_.saveAnswers.push_back(widgets::SaveChoice::Discard);
    form().menuParadoxOpen->trigger();
    EXPECT_EQ(dialogs_.saveQuestions.size(), 1u);
    EXPECT_EQ(pdxtest::readFile(sample.table("Keyed")), keyedBefore);
    EXPECT_NE(panel(2), "トランザクション中");
}

TEST_F(SqlTab, ErrorsGoToTheErrorBoxAndLeavePanelOneAlone) {
    openFolder(sample.path());
    runEditor("select * from Keyed");
    ASSERT_EQ(panel(1), "   レコード数 : 2");
    struct Case {
        QString text;
        QString message;
    };
    const Case cases[] = {
        {"", "ADOQuery1: SQL プロパティが指定されていません。"},
        {"select * from Missing", "Missing"},
        {"delete from Items where Made = #2020-01-02 10:00#", "パラメータ"},
    };
    for (const auto& c : cases) {
        dialogs_.errors.clear();
        runEditor(c.text);
        ASSERT_EQ(dialogs_.errors.size(), 1u) << c.text.toStdString();
        EXPECT_TRUE(lastError().contains(c.message)) << lastError().toStdString();
        EXPECT_EQ(panel(1), "   レコード数 : 2");
        EXPECT_FALSE(form().ADOQuery1.active());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    runEditor("select * from Items");
    EXPECT_EQ(panel(1), "   レコード数 : 3");  // nothing was deleted
}

// Any statement over a table shows its values as the table view does: dates, times and
// timestamps, logical values. An expression has no field: its text in the form of a date or a
// timestamp shows as one, and its numbers stand right like stored ones.
TEST_F(SqlTab, AnyStatementShowsATablesValuesAsTheTableViewDoes) {
    dbtest::makeTable(sample.table("Times"), {{"At", pdx::FieldType::Time, 0}, {"Stamp", pdx::FieldType::Timestamp, 0}},
                      0,
                      {{pdx::Time{(10 * 60 + 30) * 60000},
                        pdx::Timestamp{double(dbtest::date(2020, 1, 2).days) * 86'400'000.0 + 3'600'000.0}}});
    openFolder(sample.path());
    auto& grid = *form().DBGrid1->gridModel();
    auto column = [&](int c) {
        QStringList texts;
        for (int r = 0; r < grid.rowCount(); ++r) texts << grid.data(grid.index(r, c)).toString();
        return texts;
    };
    runEditor("select * from Items");
    const QStringList made = column(3), ok = column(4);
    ASSERT_EQ(made, (QStringList{"2020/01/02", "2021/03/04", ""}));
    ASSERT_EQ(ok, (QStringList{"True", "False", ""}));
    for (const char* statement : {
             "select Made, Ok from Items",
             "select Made, Ok from Items where Id > 0 order by Id",
             "select i.Made, i.Ok from Items i join Keyed k on k.Code = 10 order by i.Id",
             "select Made, Ok from (select * from Items) order by Id",
             "select Made, Ok from Items union all select Made, Ok from Items where Id > 5",
         }) {
        SCOPED_TRACE(statement);
        runEditor(statement);
        ASSERT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
        EXPECT_EQ(column(0), made);
        EXPECT_EQ(column(1), ok);
    }
    runEditor("select * from Times");
    const QStringList at = column(0), when = column(1);
    EXPECT_EQ(when, (QStringList{"2020/01/02 01:00:00"}));
    runEditor("select t.At, t.Stamp from Times t join Keyed k on k.Code = 20");
    EXPECT_EQ(column(0), at);
    EXPECT_EQ(column(1), when);

    runEditor(
        "select max(Made) as Latest, date(Made, '+1 day') as Next, 'x' || Made as Text, count(*) * 1.5 as Half, "
        "Id * 2 as Twice, Name from Items group by Id order by Id");
    ASSERT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(column(0), made);
    EXPECT_EQ(column(1), (QStringList{"2020/01/03", "2021/03/05", ""}));
    EXPECT_EQ(column(2), (QStringList{"x2020-01-02", "x2021-03-04", ""}));
    const auto aligned = [&](int c) {
        return grid.data(grid.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(aligned(3), Qt::AlignRight);
    EXPECT_EQ(aligned(4), Qt::AlignRight);
    EXPECT_EQ(aligned(2), Qt::AlignLeft);
    EXPECT_EQ(aligned(5), Qt::AlignLeft);
}

// A column is as wide as its title and as the values its field holds, in the table view and
// in any other statement over the table.
TEST_F(SqlTab, ColumnsAreAsWideAsTheirTitleAndTheirFieldsValues) {
    dbtest::makeTable(sample.table("Short"),
                      {{"C", pdx::FieldType::Alpha, 5},
                       {"電話番号", pdx::FieldType::Alpha, 15},
                       {"Heading wider than values", pdx::FieldType::Alpha, 2}},
                      0, {{std::string("99999"), std::string("052-334-9462-99"), std::string("x")}});
    openFolder(sample.path());
    pdx::widgets::DbGrid& view = *form().DBGrid1;
    auto& grid = *view.gridModel();
    for (const char* statement :
         {"select * from Short", "select C, 電話番号, \"Heading wider than values\" from Short where 1 = 1",
          "select s.* from Short s join Keyed k on k.Code = 10"}) {
        SCOPED_TRACE(statement);
        runEditor(statement);
        ASSERT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
        ASSERT_EQ(grid.columnCount(), 3);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.font = view.font();
        option.fontMetrics = view.fontMetrics();
        for (int c = 0; c < 3; ++c) {
            const int needed = view.itemDelegate()->sizeHint(option, grid.index(0, c)).width();
            EXPECT_GE(view.columnWidth(c), needed) << c;
            EXPECT_GE(view.columnWidth(c), view.horizontalHeader()->sectionSizeHint(c)) << c;
        }
    }
}

// A statement that does not end: after a second a modal window offers 「中止」; pressing it
// ends the statement, changes nothing, says so in the notice panel (no error box: the user
// asked for it), and the window goes on as before.
TEST_F(SqlTab, AStatementThatRunsLongCanBeStopped) {
    openFolder(sample.path());
    bool offered = false;
    QTimer::singleShot(widgets::StopPrompt::kShowAfterMs + 500, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* prompt = qobject_cast<QProgressDialog*>(w); prompt && prompt->isVisible()) {
                offered = prompt->isModal() && prompt->labelText().contains("実行しています");
                prompt->cancel();
            }
    });
    runEditor(
        "update Items set Name = 'never' where Id = (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM n) SELECT count(*) FROM n)");
    EXPECT_TRUE(offered);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_FALSE(form().statusPanel(2)->isHidden());
    EXPECT_TRUE(panel(2).endsWith("中断されました。")) << panel(2).toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    dialogs_.errors.clear();
    runEditor("select * from Items where Name = 'never'");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 0");
}

// A keyed lookup that finds the .PX out of step with its table reads the chain instead; the
// window says so once, in the status bar.
TEST_F(SqlTab, AnOutOfStepPrimaryIndexIsNoticedInTheStatusBar) {
    auto px = sample.table("Keyed");
    px.replace_extension(".PX");
    fs::remove(px);
    openFolder(sample.path());
    EXPECT_TRUE(form().statusPanel(2)->isHidden());
    runEditor("select Label from Keyed where Code = 20");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(form().ADOQuery1.displayText(0, 0), "twenty");
    QCoreApplication::processEvents();
    const QString notice = panel(2);
    EXPECT_FALSE(form().statusPanel(2)->isHidden());
    EXPECT_TRUE(notice.contains("Keyed.DB")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("主索引")) << notice.toStdString();
    runEditor("select Label from Keyed where Code = 10");
    QCoreApplication::processEvents();
    EXPECT_EQ(form().statusPanel(2)->toolTip().count("注意: "), 1) << form().statusPanel(2)->toolTip().toStdString();
}

TEST_F(SqlTab, BeforeAnyFolderTheEnginesErrorIsShown) {
    runEditor("select * from Items");
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_FALSE(lastError().isEmpty());
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Ctrl+Enter and F5 in the editor: the statement the cursor is in, or the selection, runs as
// 実行 runs the whole text; what ran goes to the history.
class SqlEditorKeys : public SqlTab {
protected:
    void SetUp() override {
        form().show();
        form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
        openFolder(sample.path());
    }
    // The editor holds `text` with the cursor before the first `marker` (removed from it).
    void typeWithCursor(const QString& text, const QString& marker = "|") {
        const int at = int(text.indexOf(marker));
        ASSERT_GE(at, 0);
        form().Memo1->setPlainText(QString(text).remove(at, marker.size()));
        QTextCursor cursor(form().Memo1->document());
        cursor.setPosition(at);
        form().Memo1->setTextCursor(cursor);
    }
    void select(const QString& part) {
        const int at = int(form().Memo1->toPlainText().indexOf(part));
        ASSERT_GE(at, 0);
        QTextCursor cursor(form().Memo1->document());
        cursor.setPosition(at);
        cursor.setPosition(at + int(part.size()), QTextCursor::KeepAnchor);
        form().Memo1->setTextCursor(cursor);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        form().PageControl1->setCurrentWidget(form().TabSheet2);
        form().Memo1->setFocus();
        QTest::keyClick(form().Memo1, key, mods);
        QCoreApplication::processEvents();
    }
    std::vector<std::string> names() {
        pdx::sql::Connection other(sample.path());
        const auto rows = other.run("select Name from Items order by Id").rows;
        std::vector<std::string> out;
        for (int64_t r = 0; r < rows->rowCount(); ++r) out.push_back(std::get<std::string>(rows->value(r, 0)));
        return out;
    }
    bool dataTabShown() const { return form_->PageControl1->currentWidget() == form_->TabSheet1; }
};

TEST_F(SqlEditorKeys, TheStatementUnderTheCursorRunsAloneAndAQueryBringsTheDataTab) {
    const std::vector<std::string> before = names();
    const QString script =
        "update Items set Name = 'first' where Id = 1;\n"
        "select Name\nfrom Items where Id = 2;\n"
        "update Items set Name = 'third' where Id = 3";
    typeWithCursor(QString(script).replace("\nfrom", "\nfr|om"));
    press(Qt::Key_Return);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(form().ADOQuery1.sqlText(), "select Name\r\nfrom Items where Id = 2\r\n");
    EXPECT_EQ(panel(1), "   レコード数 : 1");
    EXPECT_EQ(form().ADOQuery1.displayText(0, 0), before[1]);
    EXPECT_TRUE(dataTabShown());
    EXPECT_EQ(names(), before);  // neither update ran
    EXPECT_EQ(form().Memo1->toPlainText(), script);

    // F5 on the blank after the last statement's ";" runs that statement; a command's changed
    // rows are told in the notices panel, panel 1 empties and the SQL tab stays.
    typeWithCursor("update Items set Name = 'third' where Id = 3;  |\n\n");
    press(Qt::Key_F5, Qt::NoModifier);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(2), "実行しました。変更した行: 1 件");
    EXPECT_FALSE(dataTabShown());
    EXPECT_EQ(names(), (std::vector<std::string>{before[0], before[1], "third"}));

    // 実行 still runs the whole text as one script, and tells its count the same way.
    form().Memo1->setPlainText(script);
    form().PageControl1->setCurrentWidget(form().TabSheet2);
    form().SpeedButton1->click();
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(names(), (std::vector<std::string>{"first", before[1], "third"}));
    EXPECT_FALSE(dataTabShown());  // its last statement is a command
    EXPECT_EQ(panel(2), "実行しました。変更した行: 2 件");
    runEditor("select * from Items");
    EXPECT_TRUE(dataTabShown());
}

// The statement is found by the engine's tokenizer: a ";" in a string, a [name] or a comment
// ends nothing.
TEST_F(SqlEditorKeys, ASemicolonInsideAStringDoesNotSplitTheStatement) {
    typeWithCursor(
        "select 1 from Items;\n"
        "update Items set Name = 'a;|b' where Id = 1 -- not; here\n"
        ";select 2 from Items");
    press(Qt::Key_Return);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(names().front(), "a;b");
    EXPECT_EQ(panel(2), "実行しました。変更した行: 1 件");
    EXPECT_EQ(form().sqlHistory->entries().back(), "update Items set Name = 'a;b' where Id = 1");
}

// A selection runs as it is, whatever statement the cursor ends in; several statements
// selected run as one script.
TEST_F(SqlEditorKeys, ASelectionRunsInsteadOfTheStatement) {
    form().Memo1->setPlainText("select Name from Items where Id = 3");
    select("select Name from Items");
    press(Qt::Key_Return);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_EQ(form().sqlHistory->entries().back(), "select Name from Items");

    form().Memo1->setPlainText("delete from Keyed; update Items set Name = 'x';\nselect * from Keyed where Code = 10");
    select("update Items set Name = 'x';\nselect * from Keyed");
    press(Qt::Key_F5, Qt::NoModifier);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 2");  // Keyed kept its rows: the delete was not selected
    EXPECT_EQ(names(), (std::vector<std::string>(3, "x")));
}

// Nothing to run says so in the notices panel: no error box, the grid keeps its rows and the
// history stays as it was.
TEST_F(SqlEditorKeys, NothingUnderTheCursorRunsNothing) {
    runEditor("select * from Items");
    ASSERT_EQ(panel(1), "   レコード数 : 3");
    const QStringList history = form().sqlHistory->entries();
    for (const QString& text : {QString("|"), QString("  |\n\n"), QString("-- a note|\n"), QString("; ;|")}) {
        SCOPED_TRACE(text.toStdString());
        typeWithCursor(text);
        press(Qt::Key_Return);
        EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
        EXPECT_TRUE(panel(2).contains("実行する SQL 文がありません")) << panel(2).toStdString();
        EXPECT_TRUE(form().ADOQuery1.active());
        EXPECT_EQ(panel(1), "   レコード数 : 3");
        EXPECT_EQ(form().sqlHistory->entries(), history);
    }
    form().Memo1->setPlainText("select * from Items where Id = 1");
    select(" ");
    press(Qt::Key_Return);
    EXPECT_TRUE(panel(2).contains("実行する SQL 文がありません")) << panel(2).toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 3");
}

// A statement that fails shows the error box and changes nothing: not its own tables, not the
// statements around it; panel 1 keeps its text and the SQL tab stays.
TEST_F(SqlEditorKeys, AFailingStatementShowsTheErrorAndChangesNothing) {
    runEditor("select * from Keyed");
    ASSERT_EQ(panel(1), "   レコード数 : 2");
    form().PageControl1->setCurrentWidget(form().TabSheet2);
    const std::string items = pdxtest::readFile(sample.table("Items"));
    const std::string keyed = pdxtest::readFile(sample.table("Keyed"));
    typeWithCursor("delete from Items;\nupdate Keyed set Label = 'x', Nos|uch = 1;\ndelete from Keyed");
    press(Qt::Key_Return);
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(lastError().contains("Nosuch")) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 2");
    EXPECT_FALSE(form().ADOQuery1.active());
    EXPECT_FALSE(dataTabShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(pdxtest::readFile(sample.table("Items")), items);
    EXPECT_EQ(pdxtest::readFile(sample.table("Keyed")), keyed);
    // What was tried is in the history, to be corrected.
    EXPECT_EQ(form().sqlHistory->entries().back(), "update Keyed set Label = 'x', Nosuch = 1");
}

// The history gets each statement run by key, as typed over its lines, and Ctrl+Up brings it
// back; the key's tooltip and the editor's say what the keys do.
TEST_F(SqlEditorKeys, EachStatementRunByKeyGoesToTheHistory) {
    typeWithCursor("select Id from Items;\nselect Label\n  from Ke|yed;\nselect 3 from Items");
    press(Qt::Key_Return);
    typeWithCursor("sel|ect Id from Items;\nselect Label from Keyed");
    press(Qt::Key_F5, Qt::NoModifier);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(form().sqlHistory->entries(), QStringList({"select Label\n  from Keyed", "select Id from Items"}));
    form().Memo1->setPlainText("draft");
    press(Qt::Key_Up);
    EXPECT_EQ(form().Memo1->toPlainText(), "select Id from Items");
    press(Qt::Key_Up);
    EXPECT_EQ(form().Memo1->toPlainText(), "select Label\n  from Keyed");

    EXPECT_TRUE(form().actionRunStatement->toolTip().contains("Ctrl+Enter / F5"));
    EXPECT_TRUE(form().actionRunStatement->toolTip().contains("カーソル"));
    EXPECT_TRUE(form().Memo1->toolTip().contains("F5"));
}

class SqlFiles : public WindowTest {
protected:
    SqlFiles() : files_("sqlfiles") {}

    fs::path file(const std::string& name, const std::string& bytes) {
        pdxtest::writeFile(files_ / name, bytes);
        return files_ / name;
    }
    void open(const fs::path& p) {
        dialogs_.fileAnswers.push_back(qpath(p));
        form().OpenSQL->trigger();
    }
    void save(const fs::path& p) {
        dialogs_.fileAnswers.push_back(qpath(p));
        form().SaveSQL->trigger();
    }
    QString memo() const { return form_->Memo1->toPlainText(); }
    QString folder() const { return qpath(files_.path()); }

    pdxtest::TempDir files_;
};

TEST_F(SqlFiles, AFileLoadsInItsEncodingAndSavesBackByteForByte) {
    const std::string bytes = kUtf8Mark + "select *\r\nfrom 顧客\r\n";
    open(file("in.SQL", bytes));
    EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].text.toStdString();
    EXPECT_EQ(memo(), "select *\nfrom 顧客\n");
    save(files_ / "out.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "out.SQL"), bytes);

    open(file("lf.SQL", "select 1\nfrom T"));
    save(files_ / "lf.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "lf.SQL"), "select 1\r\nfrom T");
    EXPECT_TRUE(dialogs_.questions.empty());  // replaced without a question
}

TEST_F(SqlFiles, TheEditorKeepsEveryCharacterAndItsLineBreaksAreCrLf) {
    // A no-break space stays one; a line typed with Shift+Enter is a line like any other.
    const std::string bytes = kUtf8Mark + "select '\xC2\xA0'\r\n\r\nfrom T";
    open(file("nbsp.SQL", bytes));
    save(files_ / "nbsp2.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "nbsp2.SQL"), bytes);

    form().Memo1->setPlainText("select 1");
    QTextCursor cursor = form().Memo1->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString(QChar::LineSeparator) + "from T");
    save(files_ / "typed.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "typed.SQL"), kUtf8Mark + "select 1\r\nfrom T");
}

TEST_F(SqlFiles, TheEncodingIsRememberedAcrossClearingAndTyping) {
    // Before any read: code page 932 without a mark.
    form().Memo1->setPlainText("表");
    save(files_ / "first.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "first.SQL"), "\x95\x5C");

    open(file("le.SQL", "\xFF\xFEx\0"s));
    form().Memo1->clear();
    form().Memo1->setPlainText("ab\nc");
    save(files_ / "typed.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "typed.SQL"),
              "\xFF\xFE"
              "a\0b\0\r\0\n\0c\0"s);

    open(file("plain.SQL", "x"));
    save(files_ / "plain2.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "plain2.SQL"), "x");
    EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(SqlFiles, DialogsStartInTheSqlFolderAndRememberTheirOwnPaths) {
    fs::create_directory(root() / "SQL");
    form().OpenSQL->trigger();  // cancelled
    ASSERT_EQ(dialogs_.fileAsks.size(), 1u);
    const auto& first = dialogs_.fileAsks[0];
    EXPECT_EQ(first.startFolder, qpath(root() / "SQL"));
    EXPECT_EQ(first.fileName, "");
    EXPECT_EQ(first.filterName, "SQLファイル (*.SQL)");
    EXPECT_EQ(first.pattern, "*.SQL;");
    EXPECT_EQ(first.defaultSuffix, "");
    EXPECT_EQ(form().sqlFileDir(), qpath(root() / "SQL"));

    const fs::path chosen = file("q.SQL", "select 1");
    open(chosen);
    EXPECT_EQ(form().sqlFileDir(), folder() + "/");
    form().SaveSQL->trigger();  // cancelled: nothing moves
    form().OpenSQL->trigger();
    ASSERT_EQ(dialogs_.fileAsks.size(), 4u);
    EXPECT_EQ(dialogs_.fileAsks[2].startFolder, folder());
    EXPECT_EQ(dialogs_.fileAsks[2].fileName, "");  // the save dialog has chosen nothing yet
    EXPECT_EQ(dialogs_.fileAsks[2].defaultSuffix, "SQL");
    EXPECT_EQ(dialogs_.fileAsks[3].startFolder, folder());
    EXPECT_EQ(dialogs_.fileAsks[3].fileName, qpath(chosen));
    EXPECT_EQ(form().sqlFileDir(), folder() + "/");
    EXPECT_EQ(memo(), "select 1");
}

TEST_F(SqlFiles, AMissingSqlFolderIsOfferedAsNothing) {
    form().SaveSQL->trigger();
    ASSERT_EQ(dialogs_.fileAsks.size(), 1u);
    EXPECT_EQ(dialogs_.fileAsks[0].startFolder, "");
    EXPECT_EQ(form().sqlFileDir(), qpath(root() / "SQL"));
}

TEST_F(SqlFiles, CancelChangesNothing) {
    form().Memo1->setPlainText("kept");
    const QString before = form().sqlFileDir();
    form().OpenSQL->trigger();
    form().SaveSQL->trigger();
    EXPECT_EQ(form().sqlFileDir(), before);
    EXPECT_EQ(memo(), "kept");
    EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(SqlFiles, AFileThatCannotBeReadIsShownAndTheEditorKeepsItsText) {
    form().Memo1->setPlainText("the user's statement");
    const fs::path bad = file("bad.SQL", kUtf8Mark + "select\r\n\xFF");
    struct Case {
        fs::path file;
        QString reason;
    };
    for (const Case& c : {Case{bad, "2 行目のバイト 0xFF は UTF-8"}, Case{files_ / "missing.SQL", "ありません"}}) {
        dialogs_.errors.clear();
        open(c.file);
        ASSERT_EQ(dialogs_.errors.size(), 1u);
        const QString text = dialogs_.errors[0].text;
        EXPECT_TRUE(text.contains(qpath(c.file))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_EQ(memo(), "the user's statement");
        EXPECT_EQ(form().sqlFileDir(), folder() + "/");
    }
    // The failed read did not change the encoding either: still code page 932.
    save(files_ / "after.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "after.SQL"), "the user's statement");
}

TEST_F(SqlFiles, ASaveThatFailsIsShownAndLeavesTheFileAsItWas) {
    const fs::path kept = file("kept.SQL", "old\r\n");
    // ¥ has no form of its own in Shift-JIS (it would come back as \): the save stops without
    // a question about the 〜 before it.
    form().Memo1->setPlainText("select '〜'\nwhere a = '¥'");
    save(kept);
    EXPECT_TRUE(dialogs_.questions.empty());
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    const QString text = dialogs_.errors[0].text;
    EXPECT_TRUE(text.contains(qpath(kept))) << text.toStdString();
    EXPECT_TRUE(text.contains("2 行目の文字「¥」(U+00A5)")) << text.toStdString();
    EXPECT_EQ(pdxtest::readFile(kept), "old\r\n");

    form().Memo1->setPlainText("select 1");
    save(files_ / "no" / "such.SQL");
    ASSERT_EQ(dialogs_.errors.size(), 2u);
    EXPECT_TRUE(dialogs_.errors[1].text.contains("保存できません")) << dialogs_.errors[1].text.toStdString();
    EXPECT_FALSE(fs::exists(files_ / "no"));
}

// Characters Shift-JIS holds only as look-alikes: the save asks, listing each with the form
// it would be written as; no writes nothing and shows nothing, yes writes the forms.
TEST_F(SqlFiles, LookAlikesAreWrittenInTheirCodePageFormOnlyWhenTheUserAgrees) {
    const fs::path kept = file("kept.SQL", "old\r\n");
    const QString typed = "select '〜'\nwhere a = '− 〜'";
    form().Memo1->setPlainText(typed);
    dialogs_.confirmAnswers = {false};
    save(kept);
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    const QString question = dialogs_.questions[0].text;
    EXPECT_TRUE(question.contains("「〜」(U+301C) →「～」(U+FF5E)")) << question.toStdString();
    EXPECT_TRUE(question.contains("「−」(U+2212) →「－」(U+FF0D)")) << question.toStdString();
    EXPECT_EQ(question.count("〜"), 1);
    EXPECT_LT(question.indexOf("〜"), question.indexOf("−"));
    EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].text.toStdString();
    EXPECT_EQ(pdxtest::readFile(kept), "old\r\n");
    EXPECT_EQ(memo(), typed);

    dialogs_.confirmAnswers = {true};
    save(kept);
    EXPECT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors[0].text.toStdString();
    EXPECT_EQ(pdxtest::readFile(kept), "select '\x81\x60'\r\nwhere a = '\x81\x7C \x81\x60'");

    // A file in UTF-8 holds them as they are: nothing to ask.
    open(file("utf8.SQL", kUtf8Mark + "x"));
    form().Memo1->setPlainText("〜¢");
    save(files_ / "utf8.SQL");
    EXPECT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_EQ(pdxtest::readFile(files_ / "utf8.SQL"), kUtf8Mark + "〜¢");
}

TEST_F(SqlFiles, AFolderOpenClearsTheEditorButNotTheEncoding) {
    dbtest::SampleFolder sample;
    open(file("be.SQL", "\xFE\xFF\0x"s));
    openFolder(sample.path());
    EXPECT_EQ(memo(), "");
    form().Memo1->setPlainText("y");
    save(files_ / "be2.SQL");
    EXPECT_EQ(pdxtest::readFile(files_ / "be2.SQL"), "\xFE\xFF\0y"s);
}

// The program's own dialogs with the window's settings: Qt's file dialog on the running desktop.
class SqlFileDialogs : public SqlFiles {
protected:
    // Runs `look` on the file dialog once it is open; `look` closes it.
    static void whenOpen(std::function<void(QFileDialog*)> look) {
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [look, poll] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                look(dialog);
            else
                QTimer::singleShot(10, *poll);
        };
        QTimer::singleShot(0, *poll);
    }

    pdx::widgets::FileDialogRequest request(pdx::workbench::SqlFileDialog::Kind kind) const {
        pdx::widgets::FileDialogRequest r;
        const auto setup = pdx::workbench::SqlFileDialog(kind).setup(files_.path().string());
        r.startFolder = QString::fromStdString(setup.startFolder);
        r.filterName = QString::fromStdString(setup.filterName);
        r.pattern = QString::fromStdString(setup.pattern);
        r.defaultSuffix = QString::fromStdString(setup.defaultSuffix);
        return r;
    }

    pdx::widgets::QtDialogs qt_;
};

TEST_F(SqlFileDialogs, ANameTypedWithoutExtensionGetsSql) {
    whenOpen([](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("query");
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto chosen = qt_.chooseSaveFile(nullptr, request(pdx::workbench::SqlFileDialog::Kind::Save));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, folder() + "/query.SQL");
}

TEST_F(SqlFileDialogs, TheSqlFileTypeMatchesTheExtensionInAnyCase) {
    for (const char* name : {"a.sql", "b.SQL", "c.Sql", "d.txt", "e.sqlx"}) file(name, "select 1");
    QStringList shown;
    whenOpen([&](QFileDialog* dialog) {
        auto* list = dialog->findChild<QListView*>("listView");
        if (list) {
            QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) >= 3; }, 5000);
            for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
                shown << list->model()->index(r, 0, list->rootIndex()).data().toString();
        }
        dialog->reject();
    });
    EXPECT_FALSE(qt_.chooseOpenFile(nullptr, request(pdx::workbench::SqlFileDialog::Kind::Open)).has_value());
    shown.sort();
    EXPECT_EQ(shown, QStringList({"a.sql", "b.SQL", "c.Sql"}));
}

}  // namespace
