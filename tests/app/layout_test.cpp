// The window as built: names, captions, sizes, fonts and settings of its controls, checked on
// the widgets themselves after the window has been shown.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "window_fixture.h"

namespace {

using apptest::WindowTest;

// GoogleTest builds a new fixture object for each test, so every body starts with the window shown
// by the constructor. The geometry checks depend on this, because Qt settles the sizes of child
// widgets only when a window is laid out for showing.
class Layout : public WindowTest {
protected:
    Layout() {
        // Waiting for exposure lets the first layout pass finish before sizes are read. A timeout
        // is recorded as a failure but does not stop the test, since a fatal ASSERT cannot be used
        // in a constructor.
        form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
    }

    // Searches all descendants of the window for an object of type T with this object name. A miss
    // records a non-fatal failure and returns null, so a caller must test the pointer before using
    // it.
    template <class T>
    T* child(const char* name) {
        T* found = form().findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(Layout, EveryControlCarriesItsName) {
    const char* widgets[] = {"MainMenu1",    "StatusBar1",   "Panel1",       "ListView1", "Splitter2",
                             "ListView2",    "Splitter1",    "PageControl1", "TabSheet1", "Panel2",
                             "DBNavigator1", "DBGrid1",      "TabSheet2",    "Memo1",     "Splitter3",
                             "Panel3",       "SpeedButton1", "menuFile",     "SQL1"};
    for (const char* name : widgets) {
        QWidget* w = child<QWidget>(name);
        // Both null cases pass through quietly here: a missing widget has already failed in
        // child(), and a widget without an accessibility interface has no name to check.
        QAccessibleInterface* reader = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        if (reader) {
            EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty()) << name;
        }
    }
    // Actions are not widgets, so they need their own lookup. The result is dropped because the
    // expectation inside child() is the whole check.
    for (const char* name : {"menuParadoxOpen", "menuSepareter1", "menuClose", "OpenSQL", "SaveSQL"})
        child<QAction>(name);
}

TEST_F(Layout, WindowSettings) {
    EXPECT_EQ(form().windowTitle(), "Paradoxデータベース");
    // The client area, 694 by 430, lies below the menu bar.
    EXPECT_EQ(form().width(), 694);
    EXPECT_EQ(form().height() - form().MainMenu1->height(), 430);
    // QRect::bottom() is top + height - 1, the last row inside the rectangle, so the next widget
    // starts at bottom() + 1. The same rule explains the other +1 and -1 terms in these tests.
    EXPECT_EQ(form().centralWidget()->geometry().top(), form().MainMenu1->geometry().bottom() + 1);
    // With the status bar at 23 pixels, the central widget gets 430 - 23 = 407.
    EXPECT_EQ(form().centralWidget()->height() + form().StatusBar1->height(), 430);
    const Qt::WindowFlags flags = form().windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_NE(form().minimumSize(), form().maximumSize());  // the border is sizeable
    const QRect screen = form().screen()->availableGeometry();
    // Integer halves of odd and even sizes can differ by one pixel, hence the tolerance. The
    // available geometry leaves out areas the desktop reserves, such as a taskbar.
    EXPECT_LE(std::abs(form().geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form().geometry().center().y() - screen.center().y()), 1);
}

TEST_F(Layout, Menu) {
    const QList<QAction*> top = form().MainMenu1->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "ファイル");
    EXPECT_EQ(top[1]->text(), "SQL");
    QStringList file, sql;
    // Separators are written as "-" so that a single list comparison covers their position as well
    // as the captions.
    for (QAction* a : form().menuFile->actions()) file << (a->isSeparator() ? "-" : a->text());
    for (QAction* a : form().SQL1->actions()) sql << a->text();
    EXPECT_EQ(file, QStringList({"開く", "文字コードを指定して開き直す", "-", "閉じる"}));
    EXPECT_EQ(sql, QStringList({"開く", "名前を付けて保存"}));
    EXPECT_EQ(form().menuFile->actions()[0], form().menuParadoxOpen);
    // A submenu sits in its parent's action list as its menuAction(), so that is the pointer to
    // compare.
    EXPECT_EQ(form().menuFile->actions()[1], form().menuCodePage->menuAction());
    EXPECT_EQ(form().menuFile->actions()[2], form().menuSepareter1);
    EXPECT_EQ(form().menuFile->actions()[3], form().menuClose);
    // Qt reads '&' in an action's text as a mnemonic marker; no action below the window may have
    // one.
    for (QAction* a : form().findChildren<QAction*>()) EXPECT_FALSE(a->text().contains('&')) << a->text().toStdString();
}

TEST_F(Layout, StatusBarPanels) {
    EXPECT_EQ(form().StatusBar1->height(), 23);
    EXPECT_EQ(form().StatusBar1->geometry().bottom(), form().rect().bottom());
    EXPECT_EQ(form().statusPanel(0)->width(), 100);
    EXPECT_EQ(form().statusPanel(0)->text(), "");
    EXPECT_EQ(form().statusPanel(1)->text(), "");
    // Panel 1 takes what panel 0 leaves, up to the size grip.
    EXPECT_GT(form().statusPanel(1)->geometry().left(), form().statusPanel(0)->geometry().right());
    // 694 - 100 - 60 = 534, so the panel must be at least 535 wide; the 60 is an allowance for the
    // grip and the spacing.
    EXPECT_GT(form().statusPanel(1)->width(), 694 - 100 - 60);
}

TEST_F(Layout, LeftPanelAndItsLists) {
    EXPECT_EQ(form().Panel1->width(), 131);
    EXPECT_EQ(form().Splitter1->handleWidth(), 3);
    EXPECT_EQ(form().Splitter1->orientation(), Qt::Horizontal);
    EXPECT_EQ(form().Splitter1->widget(0), form().Panel1);
    EXPECT_EQ(form().Splitter1->widget(1), form().PageControl1);
    EXPECT_EQ(form().ListView1->height(), 153);
    EXPECT_EQ(form().Splitter2->handleWidth(), 3);
    EXPECT_EQ(form().Splitter2->orientation(), Qt::Vertical);
    // The first list takes 153 pixels and the handle 3, so the second starts at row 156 and runs
    // to the panel's last row.
    EXPECT_EQ(form().ListView2->geometry().top(), 153 + 3);
    EXPECT_EQ(form().ListView2->geometry().bottom(), form().Panel1->height() - 1);
    EXPECT_EQ(form().ListView1->headerItem()->text(0), "テーブル");
    EXPECT_EQ(form().ListView2->headerItem()->text(0), "項目");
    for (pdx::app::ListView* list : {form().ListView1, form().ListView2}) {
        EXPECT_EQ(list->columnCount(), 1);
        EXPECT_FALSE(list->isHeaderHidden());
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(list->rootIsDecorated());
        // The inactive and active highlight colours match, so the selected row looks the same when
        // the window loses activation.
        EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
                  list->palette().color(QPalette::Active, QPalette::Highlight));
        EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
    }
}

TEST_F(Layout, DataTab) {
    EXPECT_EQ(form().PageControl1->count(), 2);
    EXPECT_EQ(form().PageControl1->currentIndex(), 0);
    EXPECT_EQ(form().PageControl1->tabText(0), "データ");
    EXPECT_EQ(form().PageControl1->tabText(1), "SQL");
    EXPECT_EQ(form().PageControl1->widget(0), form().TabSheet1);
    EXPECT_EQ(form().Panel2->height(), 26);
    EXPECT_EQ(form().Panel2->geometry().top(), 0);
    EXPECT_EQ(form().Panel2->width(), form().TabSheet1->width());
    EXPECT_EQ(form().DBNavigator1->size(), QSize(210, 26));
    EXPECT_EQ(form().DBNavigator1->geometry().right(), form().Panel2->width() - 1);
    EXPECT_EQ(form().DBGrid1->geometry().top(), 26);
    EXPECT_EQ(form().DBGrid1->geometry().bottom(), form().TabSheet1->height() - 1);
}

TEST_F(Layout, SqlTab) {
    // A page that is not current stays hidden and may not have been laid out, so the tab is
    // switched and pending events are run before any geometry is read.
    form().PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(form().Memo1->height(), 110);
    EXPECT_EQ(form().Splitter3->handleWidth(), 3);
    EXPECT_EQ(form().Panel3->geometry().top(), 110 + 3);
    EXPECT_EQ(form().SpeedButton1->geometry(), QRect(8, 17, 75, 22));
    EXPECT_EQ(form().SpeedButton1->parentWidget(), form().Panel3);
    EXPECT_EQ(form().SpeedButton1->text(), "実行");
    EXPECT_TRUE(form().SpeedButton1->icon().isNull());
    EXPECT_EQ(form().Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form().Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form().Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(Layout, FontsByNameWithTheirStandIns) {
    // QFont::family() gives back the name that was requested, even when another font is drawn.
    // QFontInfo below reports the font actually matched, so those checks hold only where the IPA
    // fonts are installed.
    EXPECT_EQ(form().font().family(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(form().font().pixelSize(), 12);
    EXPECT_EQ(form().ListView1->font().family(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(form().DBGrid1->horizontalHeader()->font().family(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(form().Memo1->font().family(), "ＭＳ ゴシック");
    EXPECT_EQ(form().Memo1->font().pixelSize(), 13);
    EXPECT_EQ(QFont::substitute("ＭＳ Ｐゴシック").toLower(), "ipapgothic");
    EXPECT_EQ(QFont::substitute("ＭＳ ゴシック").toLower(), "ipagothic");
    EXPECT_EQ(QFontInfo(form().font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(form().Memo1->font()).family(), "IPAGothic");
    const QFontMetrics editor(form().Memo1->font());
    EXPECT_EQ(editor.horizontalAdvance('i'), editor.horizontalAdvance('M'));  // fixed pitch
    const QFontMetrics window(form().font());
    EXPECT_LT(window.horizontalAdvance('i'), window.horizontalAdvance('M'));  // proportional
}

TEST_F(Layout, Panel1ResizeKeepsBothColumnsAsWideAsTheirLists) {
    // The two sizes and the 3 pixel handle add up to the window width: 240 + 451 + 3 = 694.
    form().Splitter1->setSizes({240, 694 - 240 - 3});
    QCoreApplication::processEvents();
    EXPECT_EQ(form().Panel1->width(), 240);
    for (pdx::app::ListView* list : {form().ListView1, form().ListView2})
        EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
    // Narrowing is tried as well as widening, because a column left at its old width would then be
    // wider than the viewport.
    form().Splitter1->setSizes({90, 694 - 90 - 3});
    QCoreApplication::processEvents();
    for (pdx::app::ListView* list : {form().ListView1, form().ListView2})
        EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
}

TEST_F(Layout, ColumnsStayAsWideAsTheirListsWhenTheTablesOutnumberTheRows) {
    pdxtest::TempDir many("many");
    // Forty empty tables, T100 to T139, need far more height than the 153 pixel list has, which
    // forces the vertical scroll bar.
    for (int i = 0; i < 40; ++i)
        dbtest::makeTable(many / ("T" + std::to_string(100 + i) + ".DB"), {{"Id", pdx::FieldType::Long, 0}}, 0, {});
    openFolder(many.path());
    // Running the event loop briefly lets the scroll bar appear and the viewport shrink before
    // widths are compared.
    QTest::qWait(20);
    // This must hold for the rest to mean anything: the bar takes its width from the viewport, and
    // a column still at the old width would bring up the horizontal bar.
    ASSERT_TRUE(form().ListView1->verticalScrollBar()->isVisible());
    EXPECT_FALSE(form().ListView1->horizontalScrollBar()->isVisible());
    EXPECT_EQ(form().ListView1->columnWidth(0), form().ListView1->viewport()->width());
    form().Splitter1->setSizes({200, 694 - 200 - 3});  // and through a drag of the splitter
    QTest::qWait(20);
    EXPECT_FALSE(form().ListView1->horizontalScrollBar()->isVisible());
    EXPECT_EQ(form().ListView1->columnWidth(0), form().ListView1->viewport()->width());
    openFolder(root());  // no tables: the scroll bar goes
    QTest::qWait(20);
    EXPECT_EQ(form().ListView1->columnWidth(0), form().ListView1->viewport()->width());
}

TEST_F(Layout, DoubleClickNeverEditsAnItem) {
    dbtest::SampleFolder sample;
    openFolder(sample.path());
    // The second list gets a row by hand so that topLevelItem(0) is not null in either pass of the
    // loop. The list owns the new item.
    new QTreeWidgetItem(form().ListView2, {"Id"});
    for (pdx::app::ListView* list : {form().ListView1, form().ListView2}) {
        QTreeWidgetItem* item = list->topLevelItem(0);
        // visualItemRect() is in viewport coordinates, which is why the double click goes to the
        // viewport and not to the list.
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::keyClick(list, Qt::Key_F2);
        // editItem() is not held back by NoEditTriggers, so this passes only if the items
        // themselves cannot be edited or no editor is created for them.
        list->editItem(item);  // even when asked outright
        EXPECT_EQ(list->findChild<QLineEdit*>(), nullptr);
    }
}

TEST_F(Layout, CloseByMenuAndByCloseButtonDisconnects) {
    dbtest::SampleFolder sample;
    openFolder(sample.path());
    // Without this check the later expectation of a closed connection would also pass if the
    // folder had never opened.
    ASSERT_TRUE(form().ADOConnection1.connected());
    form().menuClose->trigger();
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(form().ADOConnection1.connected());

    // The same window is shown and connected again, so this also covers reopening after a close.
    form().show();
    openFolder(sample.path());
    ASSERT_TRUE(form().ADOConnection1.connected());
    EXPECT_TRUE(form().close());  // as the title bar's button does
    EXPECT_FALSE(form().ADOConnection1.connected());
}

}  // namespace
