// The navigator's buttons: their order, hints and enabling, and what each does to the rows.
#include <QLineEdit>
#include <QToolButton>

#include "grid_fixture.h"

namespace {

using Button = pdx::widgets::DbNavigator::Button;
using State = pdx::db::DataSetState;

// Drives the navigator through the fixture's grid and query, so a test can check the same row in
// the buttons, in the grid and on disk.
class NavigatorTest : public widgettest::GridFixture {
protected:
    // The enabled buttons, as a string of their initials (First Prior Next Last Insert Delete Post).
    std::string enabled() const {
        // One position per button in enum order, with '-' for a disabled one: "--NLID-" means
        // First, Prior and Post are off. The letters must follow the order of Button.
        std::string out;
        for (int b = 0; b < Button::ButtonCount; ++b)
            out += navigator.button(Button(b))->isEnabled() ? "FPNLIDS"[b] : '-';
        return out;
    }
    // A real mouse event, because Qt gives none to a disabled widget; calling a slot directly
    // would pass over that.
    void click(Button b) { QTest::mouseClick(navigator.button(b), Qt::LeftButton); }
};

TEST_F(NavigatorTest, SevenButtonsWithTheirHints) {
    const char* const hints[] = {"最初のレコード", "前のレコード",   "次のレコード",  "最後のレコード",
                                 "レコードの挿入", "レコードの削除", "レコードの登録"};
    // findChildren() lists direct children in the order they were added, so the comparison below
    // also fixes the order in which the buttons are made.
    QList<QToolButton*> inOrder = navigator.findChildren<QToolButton*>();
    ASSERT_EQ(inOrder.size(), 7);
    for (int b = 0; b < 7; ++b) {
        EXPECT_EQ(navigator.button(Button(b))->toolTip(), QString::fromUtf8(hints[b]));
        EXPECT_EQ(inOrder[b], navigator.button(Button(b)));
    }
    navigator.resize(210, 26);
    navigator.show();
    // The x positions are compared after show(), once the layout has placed the buttons.
    for (int b = 1; b < 7; ++b) EXPECT_GT(navigator.button(Button(b))->x(), navigator.button(Button(b - 1))->x());
}

TEST_F(NavigatorTest, ButtonsFollowTheDataSet) {
    EXPECT_EQ(enabled(), "-------");  // closed
    open("Items");
    EXPECT_EQ(enabled(), "--NLID-");
    click(Button::Next);
    EXPECT_EQ(enabled(), "FPNLID-");
    click(Button::Last);
    EXPECT_EQ(grid.currentIndex().row(), 2);
    EXPECT_EQ(enabled(), "FP--ID-");
    type(2, 1, "x");
    EXPECT_EQ(enabled(), "FP--IDS");
    click(Button::First);  // leaving the row posts it
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(enabled(), "--NLID-");
    click(Button::Insert);
    EXPECT_EQ(query.state(), State::Insert);
    // The insert began on the first row, so First and Prior stay off; the pending row turns Post
    // on.
    EXPECT_EQ(enabled(), "--NLIDS");
    click(Button::Post);  // asked for: even an empty new row is written
    // The empty row lands last on disk, although Insert was clicked on the first row.
    expectOnDisk("Items", 1, {"pen", "ink", "x", ""});

    open("Empty");
    EXPECT_EQ(enabled(), "----I--");
    // A query over two tables can be walked but not changed: Insert, Delete and Post stay off.
    query.setSqlText("select i.Name, k.Label from Items i, Keyed k");
    query.open();
    EXPECT_EQ(enabled(), "--NL---");
    query.close();
    EXPECT_EQ(enabled(), "-------");
}

TEST_F(NavigatorTest, DeleteAsksAndMovesToTheNextRow) {
    open("Items");
    click(Button::Next);
    dialogs.confirmAnswers = {false};
    click(Button::Delete);
    EXPECT_EQ(dialogs.questions, (std::vector<QString>{"確認|レコードを削除しますか？"}));
    EXPECT_EQ(column(1), (QStringList{"pen", "ink", "pad"}));
    expectOnDisk("Items", 1, {"pen", "ink", "pad"});

    dialogs.confirmAnswers = {true};
    click(Button::Delete);
    EXPECT_EQ(column(1), (QStringList{"pen", "pad"}));
    // Row 1 of three is gone and "pad" has moved up into index 1, so the row number stays while
    // the record is the next one.
    EXPECT_EQ(grid.currentIndex().row(), 1);
    EXPECT_EQ(query.currentRow(), 1);
    expectOnDisk("Items", 1, {"pen", "pad"});
}

// Post takes what the open cell editor holds.
TEST_F(NavigatorTest, PostTakesTheOpenEditorsText) {
    open("Keyed");
    const QModelIndex cell = model().index(0, 1);
    select(0);
    grid.edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    // With all the text selected, the key replaces it instead of adding to it.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_A);  // typing puts the row into editing
    EXPECT_EQ(query.state(), State::Edit);
    EXPECT_EQ(indicator(0), pdx::widgets::GridModel::kEditMark);
    EXPECT_EQ(enabled(), "--NLIDS");
    // setText() does not emit textEdited, so Post has to read the editor itself to write this
    // text.
    editor->setText("十");
    click(Button::Post);
    EXPECT_EQ(query.state(), State::Browse);
    EXPECT_TRUE(navigatorErrors.isEmpty()) << navigatorErrors.join("\n").toStdString();
    expectOnDisk("Keyed", 1, {"十", "twenty"});
}

TEST_F(NavigatorTest, AFailedPostIsShownAndTheRowStays) {
    open("Keyed");
    click(Button::Insert);
    type(0, 0, "10");
    click(Button::Post);
    ASSERT_EQ(navigatorErrors.size(), 1);
    // The refused row stays in Insert with its typed text, so the user can correct it and post
    // again.
    EXPECT_EQ(query.state(), State::Insert);
    EXPECT_EQ(shown(0, 0), "10");
    EXPECT_EQ(enabled(), "--NLIDS");
    expectOnDisk("Keyed", 1, {"ten", "twenty"});
}

}  // namespace
