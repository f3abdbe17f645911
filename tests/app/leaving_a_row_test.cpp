// A row typed into and not yet posted when the window is told to do something that closes the
// query: another table, another folder, a statement, another code page, closing the window.
// The window asks first; 「保存」 posts, 「破棄」 drops the row, 「キャンセル」 keeps everything as
// it was and what was asked does not happen; a refused post keeps the user where they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <functional>

#include "database/field_text.h"
#include "engine/sql/connection.h"
#include "widgets/grid_model.h"
#include "window_fixture.h"

namespace {

using apptest::WindowTest;
using pdx::db::DataSetState;
using pdx::widgets::SaveChoice;
using Names = std::vector<std::string>;

class LeavingARow;

// Something the user does that would close the query, and how to tell that it happened.
struct Leaving {
    const char* name;
    std::function<void(LeavingARow&)> act;
    std::function<bool(LeavingARow&)> happened;
};

void PrintTo(const Leaving& leaving, std::ostream* out) {
    *out << leaving.name;
}

// What the user answers; Refused answers 「保存」 for a row the table refuses.
enum class Answer { Save, Discard, Cancel, Refused };

class LeavingARow : public WindowTest, public ::testing::WithParamInterface<std::tuple<Leaving, Answer>> {
public:
    using WindowTest::dialogs_;
    using WindowTest::form;

    LeavingARow() {
        form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }

    void click(const QString& table) {
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << table.toStdString();
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
    }
    pdx::widgets::GridModel& grid() { return *form().DBGrid1->gridModel(); }
    // Types `text` over the cell at `row`, `column` as a user does, leaving its editor open.
    void type(int row, int column, const QString& text) {
        pdx::widgets::DbGrid* g = form().DBGrid1;
        g->setFocus();
        g->setCurrentIndex(grid().index(row, column));
        QTest::keyClick(g, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(g->indexWidget(g->currentIndex()));
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        // Japanese comes from the input method as committed text.
        QInputMethodEvent committed;
        committed.setCommitString(text);
        QApplication::sendEvent(editor, &committed);
    }
    QString shownSql() const { return QString::fromStdString(form_->ADOQuery1.sqlText()); }
    QAction* codePageChoice(int codePage) {
        for (QAction* a : form().menuCodePage->actions())
            if (a->data().toInt() == codePage) return a;
        return nullptr;
    }
    // The labels of Keyed as the file holds them, read by a connection of its own.
    Names labelsOnDisk() const {
        pdx::sql::Connection connection(sample.path());
        auto rows = connection.run("select Label from Keyed").rows;
        Names out;
        for (int64_t r = 0; r < rows->rowCount(); ++r) out.push_back(pdx::db::displayText(rows->value(r, 0)));
        return out;
    }

    dbtest::SampleFolder sample;  // Keyed: 10 "ten", 20 "twenty"
    pdxtest::TempDir otherFolder{"other"};
};

const Leaving kLeavings[] = {
    {"ClickOnAnotherTable", [](LeavingARow& t) { t.click("Items"); },
     [](LeavingARow& t) { return t.shownSql() == "select * from Items\r\n"; }},
    {"FolderOpen",
     [](LeavingARow& t) {
         t.dialogs_.folderAnswers.push_back(apptest::qpath(t.otherFolder.path()));
         t.form().menuParadoxOpen->trigger();
     },
     [](LeavingARow& t) { return t.form().dbFileDir() == apptest::qpath(t.otherFolder.path()); }},
    {"StatementOnTheSqlTab",
     [](LeavingARow& t) {
         t.form().Memo1->setPlainText("select * from Items");
         t.form().SpeedButton1->click();
     },
     [](LeavingARow& t) { return t.shownSql() == "select * from Items\r\n"; }},
    {"ReopenWithACodePage", [](LeavingARow& t) { t.codePageChoice(1252)->trigger(); },
     [](LeavingARow& t) { return t.form().codePage() == 1252; }},
    {"CloseByTheMenu", [](LeavingARow& t) { t.form().menuClose->trigger(); },
     [](LeavingARow& t) { return !t.form().isVisible(); }},
    // The close the window manager asks for reaches the window as the platform's close.
    {"CloseByTheWindowManager", [](LeavingARow& t) { t.form().windowHandle()->close(); },
     [](LeavingARow& t) { return !t.form().isVisible(); }},
};

TEST_P(LeavingARow, TheWindowAsksFirst) {
    const auto& [leaving, answer] = GetParam();
    openFolder(sample.path());
    click("Keyed");
    ASSERT_EQ(shownSql(), "select * from Keyed\r\n");
    if (answer == Answer::Refused) {
        form().DBNavigator1->button(pdx::widgets::DbNavigator::Button::Insert)->click();
        type(int(form().ADOQuery1.currentRow()), 0, "10");  // Keyed holds the key 10 already
    } else {
        type(1, 1, "二十");
    }
    const DataSetState typing = form().ADOQuery1.state();
    ASSERT_NE(typing, DataSetState::Browse);
    dialogs_.saveAnswers = {answer == Answer::Discard  ? SaveChoice::Discard
                            : answer == Answer::Cancel ? SaveChoice::Cancel
                                                       : SaveChoice::Save};

    leaving.act(*this);

    ASSERT_EQ(dialogs_.saveQuestions.size(), 1u);
    EXPECT_EQ(dialogs_.saveQuestions[0].text, "変更を保存しますか？");
    EXPECT_EQ(dialogs_.saveQuestions[0].owner, &form());
    switch (answer) {
        case Answer::Save:
            EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors.back().text.toStdString();
            EXPECT_EQ(labelsOnDisk(), (Names{"ten", "二十"}));
            EXPECT_TRUE(leaving.happened(*this));
            break;
        case Answer::Discard:
            EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors.back().text.toStdString();
            EXPECT_EQ(labelsOnDisk(), (Names{"ten", "twenty"}));
            EXPECT_TRUE(leaving.happened(*this));
            break;
        case Answer::Cancel:
        case Answer::Refused:
            // The user is where they were: the table, its row and what they typed.
            EXPECT_EQ(dialogs_.errors.size(), answer == Answer::Refused ? 1u : 0u);
            EXPECT_FALSE(leaving.happened(*this));
            EXPECT_TRUE(form().isVisible());
            EXPECT_EQ(shownSql(), "select * from Keyed\r\n");
            EXPECT_EQ(form().ADOQuery1.state(), typing);
            ASSERT_EQ(form().ListView1->selectedItems().size(), 1);
            EXPECT_EQ(form().ListView1->selectedItems()[0]->text(0), "Keyed");
            EXPECT_EQ(form().codePage(), 0);
            EXPECT_TRUE(codePageChoice(0)->isChecked());
            EXPECT_EQ(labelsOnDisk(), (Names{"ten", "twenty"}));
            if (answer == Answer::Cancel) {
                // The typed text is still in the cell's editor (a click elsewhere has handed it to
                // the row), and posting it still works.
                auto* editor = qobject_cast<QLineEdit*>(form().DBGrid1->indexWidget(form().DBGrid1->currentIndex()));
                EXPECT_EQ(editor ? editor->text() : grid().data(grid().index(1, 1)).toString(), "二十");
                form().DBNavigator1->button(pdx::widgets::DbNavigator::Button::Post)->click();
                EXPECT_EQ(labelsOnDisk(), (Names{"ten", "二十"}));
            }
            break;
    }
}

std::string caseName(const ::testing::TestParamInfo<LeavingARow::ParamType>& info) {
    static const char* const answers[] = {"Save", "Discard", "Cancel", "Refused"};
    return std::string(std::get<0>(info.param).name) + "_" + answers[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Window, LeavingARow,
                         ::testing::Combine(::testing::ValuesIn(kLeavings),
                                            ::testing::Values(Answer::Save, Answer::Discard, Answer::Cancel,
                                                              Answer::Refused)),
                         caseName);

class LeavingOne : public LeavingARow {};

// Rows with nothing to lose are left without a question: a row moved over but not typed into,
// a new row nobody typed into (dropped, as moving off it does).
TEST_F(LeavingOne, NothingTypedIsNotAskedAbout) {
    openFolder(sample.path());
    click("Keyed");
    form().DBGrid1->setCurrentIndex(grid().index(1, 1));
    click("Items");
    form().DBNavigator1->button(pdx::widgets::DbNavigator::Button::Insert)->click();
    ASSERT_EQ(form().ADOQuery1.state(), DataSetState::Insert);
    click("Keyed");
    form().close();
    EXPECT_TRUE(dialogs_.saveQuestions.empty());
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(labelsOnDisk(), (Names{"ten", "twenty"}));
}

// A reopen in another code page shows the table the grid showed, or nothing when the grid
// showed a statement's rows.
TEST_F(LeavingOne, AReopenShowsTheShownTableAgain) {
    openFolder(sample.path());
    click("Keyed");
    codePageChoice(1252)->trigger();
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(shownSql(), "select * from Keyed\r\n");
    EXPECT_TRUE(form().ADOQuery1.active());
    EXPECT_EQ(grid().data(grid().index(1, 1)).toString(), "twenty");
    ASSERT_EQ(form().ListView1->selectedItems().size(), 1);
    EXPECT_EQ(form().ListView1->selectedItems()[0]->text(0), "Keyed");
    EXPECT_EQ(itemsOf(form().ListView2), (QStringList{"Code", "Label"}));
    EXPECT_EQ(panel(1), "   レコード数 : 2");

    // A code page that cannot read the table: the error box, and the next reopen tries it again.
    QProcess pdx;
    pdx.start(PDX_BIN_DIR "/pdx", {"sample", apptest::qpath(otherFolder.path() / "demo")});
    ASSERT_TRUE(pdx.waitForFinished(20000));
    ASSERT_EQ(pdx.exitCode(), 0) << pdx.readAllStandardError().toStdString();
    codePageChoice(0)->trigger();
    openFolder(otherFolder.path() / "demo");
    click("受注明細");
    ASSERT_TRUE(dialogs_.errors.empty()) << dialogs_.errors.front().text.toStdString();
    codePageChoice(1252)->trigger();
    EXPECT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_FALSE(form().ADOQuery1.active());
    codePageChoice(0)->trigger();
    EXPECT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_TRUE(form().ADOQuery1.active());
    EXPECT_EQ(shownSql(), "select * from 受注明細\r\n");
    ASSERT_EQ(form().ListView1->selectedItems().size(), 1);
    EXPECT_EQ(form().ListView1->selectedItems()[0]->text(0), "受注明細");

    // A statement's rows are not run again.
    form().Memo1->setPlainText("select count(*) from 受注明細");
    form().SpeedButton1->click();
    ASSERT_TRUE(form().ADOQuery1.active());
    codePageChoice(932)->trigger();
    EXPECT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_FALSE(form().ADOQuery1.active());
    EXPECT_TRUE(form().ListView1->selectedItems().isEmpty());
}

}  // namespace
