// The report-style lists: a mouse click anywhere in the list is a click, the keyboard's moves
// are not, a click below the items clears the selection, and captions are never edited.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/list_view.h"

namespace {

using pdx::app::ListView;

// Each test gets its own shown list with three top-level rows: 0 "顧客", 1 "受注", 2 "Products".
class Lists : public ::testing::Test {
protected:
    Lists() : list("テーブル", nullptr) {
        // The list given as parent owns the items and deletes them with itself.
        for (const char* name : {"顧客", "受注", "Products"}) new QTreeWidgetItem(&list, {QString::fromUtf8(name)});
        list.setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The height must leave blank space under the three rows, or belowTheItems() would hit an
        // item.
        list.resize(131, 153);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // The point is in viewport coordinates, so clicks go to list.viewport(), not to the list.
    QPoint centreOf(int row) { return list.visualItemRect(list.topLevelItem(row)).center(); }
    QPoint belowTheItems() { return QPoint(20, list.viewport()->height() - 5); }

    ListView list;
};

TEST_F(Lists, MouseClickOnAnItemSelectsItThenClicks) {
    QSignalSpy clicks(&list, &ListView::mouseClicked);
    QTreeWidgetItem* selectedWhenClicked = nullptr;
    // The lambda runs while the signal is emitted, so it records what was selected at that moment;
    // a check after the click could not show the order.
    QObject::connect(&list, &ListView::mouseClicked, [&] { selectedWhenClicked = list.selectedItems().value(0); });
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(selectedWhenClicked, list.topLevelItem(1));
}

TEST_F(Lists, ClickBelowTheItemsClearsTheSelectionThenClicks) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(0));
    // Created after the first click, so only the click below the items is counted.
    QSignalSpy clicks(&list, &ListView::mouseClicked);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, belowTheItems());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

TEST_F(Lists, KeyboardMovesAndOtherButtonsAreNoClick) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(0));
    QSignalSpy clicks(&list, &ListView::mouseClicked);
    QTest::keyClick(&list, Qt::Key_Down);
    // From row 0, Down goes to row 1 and End to row 2, where the right click then lands.
    QTest::keyClick(&list, Qt::Key_End);
    QTest::keyClick(&list, Qt::Key_Space);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, centreOf(2));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(list.selectedItems().value(0), list.topLevelItem(2));  // the keys did move it
}

TEST_F(Lists, EditingIsAskedOnlyWhenAnEditorWouldOpenAndRefused) {
    int asked = 0;
    list.editing = [&](QTreeWidgetItem* item, bool* allowEdit) {
        ++asked;
        EXPECT_NE(item, nullptr);
        *allowEdit = false;
    };
    // These triggers include a change of current item and a click on a selected one, which would
    // normally open an editor.
    list.setEditTriggers(QAbstractItemView::AllEditTriggers);  // even so
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(asked, 0);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centreOf(1));
    QTest::keyClick(&list, Qt::Key_F2);
    // The double click and F2 together ask once.
    EXPECT_EQ(asked, 1);
    // Calling editItem() needs no trigger, yet it asks too.
    list.editItem(list.topLevelItem(1));
    EXPECT_EQ(asked, 2);
    // The search covers nested children, so an editor inside the viewport would be found.
    EXPECT_EQ(list.findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(list.topLevelItem(1)->text(0), "受注");
}

}  // namespace
