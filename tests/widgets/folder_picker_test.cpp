// The folder picker: folders only, nothing to make, the instruction above the tree, the start
// folder selected, expanded and in view, a path field that follows the tree and takes a typed
// folder, and shortcuts to the home folder and the recent ones.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "support/temp_dir.h"
#include "widgets/folder_picker.h"

namespace {

using pdx::widgets::FolderPicker;

// Holds where a path's narrow string is UTF-8, the encoding fromStdString expects; the データ folder
// below depends on it.
QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Lets the model's background loading and the tree's delayed layout catch up.
void settle(FolderPicker& picker, const QString& folder) {
    QTest::qWait(50);
    // Up to 100 rounds of 20 ms, so about two seconds after the first 50 ms. A selection that
    // moves off the given folder ends the wait too. Nothing is asserted here: after a timeout the
    // caller's own expectations fail.
    for (int i = 0; i < 100 && picker.selectedFolder() == folder; ++i) {
        const QRect shown = picker.tree()->visualRect(picker.tree()->currentIndex());
        // The whole row has to lie inside the viewport; a row cut off at the edge keeps the loop
        // waiting.
        if (picker.tree()->viewport()->rect().contains(shown)) break;
        QTest::qWait(20);
    }
}

TEST(FolderPicker, StartFolderIsSelectedExpandedAndInView) {
    pdxtest::TempDir dir("picker");
    std::filesystem::path deep = dir.path();
    for (const char* part : {"a", "b", "c", "データ"}) deep /= part;
    // Makes the missing parents as well, and gives the start folder a child, so that there is
    // something to expand.
    std::filesystem::create_directories(deep / "inner");
    // Many siblings above it, so that it starts out of view.
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directory(deep.parent_path() / ("0sibling" + std::to_string(i)));

    FolderPicker picker(nullptr, "Paradoxデータベース選択", qpath(deep));
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    settle(picker, qpath(deep));

    EXPECT_EQ(picker.selectedFolder(), qpath(deep));
    const QModelIndex current = picker.tree()->currentIndex();
    EXPECT_TRUE(picker.tree()->isExpanded(current));
    // Climbs from the start folder to the top of the tree; one collapsed ancestor would hide the
    // row.
    for (QModelIndex up = current.parent(); up.isValid(); up = up.parent()) EXPECT_TRUE(picker.tree()->isExpanded(up));
    EXPECT_TRUE(picker.tree()->viewport()->rect().contains(picker.tree()->visualRect(current)));
    EXPECT_TRUE(picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST(FolderPicker, ShowsFoldersOnlyWithNothingToMake) {
    pdxtest::TempDir dir("picker");
    std::filesystem::create_directory(dir / "sub");
    pdxtest::writeFile(dir / "table.DB", "x");

    FolderPicker picker(nullptr, "Paradoxデータベース選択", qpath(dir.path()));
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    auto* model = qobject_cast<QFileSystemModel*>(picker.tree()->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(qpath(dir.path()));
    // QFileSystemModel lists a folder in the background, so the count stays 0 until the listing
    // arrives; the wait is bounded at about two seconds.
    for (int i = 0; i < 100 && model->rowCount(folder) == 0; ++i) QTest::qWait(20);
    // The folder holds two entries, sub and table.DB, so a count of 1 shows that the file is
    // filtered out.
    ASSERT_EQ(model->rowCount(folder), 1);
    EXPECT_EQ(model->index(0, 0, folder).data().toString(), "sub");
    // The two settings cover different paths: a read-only model refuses to rename on disk, and
    // without edit triggers the tree opens no editor on a name.
    EXPECT_TRUE(model->isReadOnly());
    EXPECT_EQ(picker.tree()->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The one box to type into is the path field, showing the selected folder.
    ASSERT_EQ(picker.findChildren<QLineEdit*>().size(), 1);
    EXPECT_EQ(picker.findChild<QLineEdit*>(), picker.pathField());
    EXPECT_EQ(picker.pathField()->text(), qpath(dir.path()));
    QStringList buttons;
    for (QPushButton* b : picker.findChildren<QPushButton*>()) buttons << b->objectName();
    EXPECT_EQ(picker.findChildren<QPushButton*>().size(), 2);  // OK and Cancel only

    auto* instruction = picker.findChild<QLabel*>("instruction");
    ASSERT_NE(instruction, nullptr);
    EXPECT_EQ(instruction->text(), "Paradoxデータベース選択");
    EXPECT_LT(instruction->geometry().bottom(), picker.tree()->geometry().top());
}

TEST(FolderPicker, MissingOrEmptyStartSelectsNothing) {
    // A null string and a path that does not exist must end alike: no selection, and OK disabled.
    for (const QString& start : {QString(), QString("/nonexistent/pdx/folder")}) {
        FolderPicker picker(nullptr, "Paradoxデータベース選択", start);
        EXPECT_EQ(picker.selectedFolder(), "") << start.toStdString();
        EXPECT_FALSE(picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    }
}

TEST(FolderPicker, TypedPathOrShortcutChoosesTheFolderAndANonFolderChoosesNone) {
    pdxtest::TempDir dir("picker");
    std::filesystem::create_directories(dir / "a" / "data");
    const QString recent = qpath(dir / "a");
    FolderPicker picker(nullptr, "Paradoxデータベース選択", QString(), {recent, "/nonexistent/pdx/recent"});
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    auto* ok = picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);

    // The keys arrive one at a time, so the field passes through shorter paths, among them the
    // existing folder a. Were the text rewritten on the way, the later keys would land in the
    // wrong place and the final comparison would fail.
    QTest::keyClicks(picker.pathField(), qpath(dir / "a" / "data"));
    EXPECT_EQ(picker.selectedFolder(), qpath(dir / "a" / "data"));
    EXPECT_TRUE(ok->isEnabled());
    // Typed at the cursor after the previous text, this turns a/data into a/datax; the earlier
    // selection must go rather than linger behind a path that no longer names it.
    QTest::keyClicks(picker.pathField(), "x");  // no such folder: nothing to choose
    EXPECT_EQ(picker.selectedFolder(), "");
    EXPECT_FALSE(ok->isEnabled());

    // Home first, then the recent folders that are still there.
    ASSERT_EQ(picker.shortcuts()->count(), 2);
    EXPECT_EQ(picker.shortcuts()->item(0)->text(), "ホーム");
    EXPECT_EQ(picker.shortcuts()->item(1)->toolTip(), recent);
    // Item views take mouse events on their viewport, and visualItemRect is in viewport
    // coordinates, so the click goes there and not to the list itself. It starts from the refused
    // a/datax, so it must also replace the typed text and enable OK again.
    QTest::mouseClick(picker.shortcuts()->viewport(), Qt::LeftButton, {},
                      picker.shortcuts()->visualItemRect(picker.shortcuts()->item(1)).center());
    EXPECT_EQ(picker.selectedFolder(), recent);
    EXPECT_EQ(picker.pathField()->text(), recent);
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(picker.shortcuts()->viewport(), Qt::LeftButton, {},
                      picker.shortcuts()->visualItemRect(picker.shortcuts()->item(0)).center());
    // Folders are compared as text, so the home path is cleaned first; a doubled or trailing slash
    // would otherwise make equal folders differ.
    EXPECT_EQ(picker.selectedFolder(), QDir::cleanPath(QDir::homePath()));
}

TEST(FolderPicker, IsCentredOnItsOwner) {
    QWidget owner;
    owner.setGeometry(100, 80, 694, 430);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    FolderPicker picker(&owner, "Paradoxデータベース選択", QString());
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    // Frame geometry counts the window's decorations, which are known once the window is on
    // screen, hence both waits above.
    const QPoint offset = picker.frameGeometry().center() - owner.frameGeometry().center();
    // The length is |dx| + |dy|, which leaves room for rounding when halving sizes: an offset of
    // (1, -1) gives 2 and passes, (2, 1) gives 3 and fails.
    EXPECT_LE(offset.manhattanLength(), 2);
}

}  // namespace
