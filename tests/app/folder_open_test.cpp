// "ファイル" > "開く": the picker, the lists, the caption, the status bar, the editor, and the
// connection and query it leaves behind, for a good folder, an empty one, a cancel and a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "app/error_box.h"
#include "engine/paradox/ddl/protect.h"
#include "engine/paradox/table/table.h"
#include "window_fixture.h"

namespace {

using apptest::qpath;
using apptest::WindowTest;
using pdx::app::kFormCaption;

// U+3000, which stands between the caption and the folder's path and before the table count. It is
// not an ASCII space, so the comparisons need this exact character.
const QString kIdeographicSpace(QChar(0x3000));

// GoogleTest builds a new fixture for each test, so a test may add, protect or try to drop tables
// in its sample folder without touching what the next one sees.
class FolderOpen : public WindowTest {
protected:
    dbtest::SampleFolder sample;
};

TEST_F(FolderOpen, ShowsTheFoldersTablesAndHandsTheFolderToTheQuery) {
    form().Memo1->setPlainText("select * from Items");
    // A leftover row and the SQL text above are planted first; without them the checks that
    // opening empties both would pass on a window that clears nothing. The tree widget given as
    // parent owns the new item.
    new QTreeWidgetItem(form().ListView2, {"Stale"});
    openFolder(sample.path());

    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(form().dbFileDir(), qpath(sample.path()));
    EXPECT_EQ(form().windowTitle(), kFormCaption + kIdeographicSpace + qpath(sample.path()));
    EXPECT_EQ(panel(0), kIdeographicSpace + "3 Tables");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(tableList(), QStringList({"Empty", "Items", "Keyed"}));
    // Selection and current item are separate in Qt: a row can be current without being selected,
    // so both are checked.
    EXPECT_TRUE(form().ListView1->selectedItems().isEmpty());
    EXPECT_EQ(form().ListView1->currentItem(), nullptr);
    EXPECT_EQ(form().ListView2->topLevelItemCount(), 0);
    EXPECT_TRUE(form().Memo1->toPlainText().isEmpty());

    EXPECT_TRUE(form().ADOConnection1.connected());
    EXPECT_EQ(form().ADOConnection1.connectionString(), reported(sample.path()));
    EXPECT_EQ(form().ADOQuery1.connectionString(), reported(sample.path()));
    EXPECT_EQ(form().ADOQuery1.connection(), nullptr);  // it connects by itself from now on
    EXPECT_FALSE(form().ADOQuery1.active());
}

// The chosen code page reopens the open folder with it and stays for the next open.
TEST_F(FolderOpen, AProtectedTableIsMarkedInTheList) {
    // The table is protected before the folder is opened, so the first listing already has to show
    // the mark.
    pdx::protectTable(sample.path() / "Items.DB", "secret");
    openFolder(sample.path());
    ASSERT_EQ(tableList(), QStringList({"Empty", "Items", "Keyed"}));
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* item = form().ListView1->topLevelItem(i);
        SCOPED_TRACE(item->text(0).toStdString());
        // Comparing with this flag tests both directions: Items must have the icon and the
        // tooltip, and the other two must have neither.
        const bool marked = item->text(0) == "Items";
        EXPECT_EQ(!item->icon(0).isNull(), marked);
        EXPECT_EQ(item->toolTip(0).contains("パスワードで保護"), marked);
    }
}

TEST_F(FolderOpen, ACodePageChoiceReopensTheFolderReadInIt) {
    openFolder(sample.path());
    // Set after the open, because opening a folder empties the editor. The code page choice
    // reopens the folder too, but must leave this text alone.
    form().Memo1->setPlainText("select * from Items");
    // The action is found by the number in its data, so the test does not depend on the menu's
    // labels.
    QAction* cp1251 = nullptr;
    for (QAction* a : form().menuCodePage->actions())
        if (a->data().toInt() == 1251) cp1251 = a;
    ASSERT_NE(cp1251, nullptr);
    cp1251->trigger();
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(form().codePage(), 1251);
    EXPECT_TRUE(cp1251->isChecked());
    EXPECT_NE(form().ADOConnection1.connectionString().find("CodePage=1251"), std::string::npos)
        << form().ADOConnection1.connectionString();
    EXPECT_NE(form().ADOQuery1.connectionString().find("CodePage=1251"), std::string::npos);
    EXPECT_EQ(tableList(), QStringList({"Empty", "Items", "Keyed"}));
    EXPECT_EQ(form().Memo1->toPlainText(), "select * from Items");  // the SQL text stays
    // The strings above show what was asked for; this shows that the engine really reads in that
    // code page.
    EXPECT_EQ(form().ADOConnection1.engine().codePage(), 1251);
}

// Reopened in another code page, the folder is only read: the SQL tab's DDL is refused as an
// UPDATE is, and the table stays.
TEST_F(FolderOpen, AFolderReopenedInACodePageTakesNoDdl) {
    openFolder(sample.path());
    for (QAction* a : form().menuCodePage->actions())
        if (a->data().toInt() == 1251) a->trigger();
    // If no action carried 1251, the folder would still be open as before and the statements below
    // could really change it, so the test stops here.
    ASSERT_EQ(form().codePage(), 1251);
    for (const char* sql : {"drop table Items", "alter table Items add column Extra int", "create table Fresh (a int)",
                            "select * into Fresh from Items"}) {
        SCOPED_TRACE(sql);
        // Cleared for each statement, so that the count of one below belongs to this statement and
        // not to an earlier one.
        dialogs_.errors.clear();
        form().Memo1->setPlainText(sql);
        form().SpeedButton1->click();
        ASSERT_EQ(dialogs_.errors.size(), 1u);
        EXPECT_TRUE(dialogs_.errors[0].text.contains("読み取り専用のテーブルです"))
            << dialogs_.errors[0].text.toStdString();
        EXPECT_TRUE(dialogs_.errors[0].text.contains("1251")) << dialogs_.errors[0].text.toStdString();
    }
    EXPECT_TRUE(std::filesystem::exists(sample.path() / "Items.DB"));
    EXPECT_FALSE(std::filesystem::exists(sample.path() / "Fresh.DB"));
    // Read from the file itself, not through the window. An ALTER that got through would have left
    // a sixth field, Extra.
    EXPECT_EQ(pdx::Table(sample.path() / "Items.DB").schema().fields.size(), 5u);
}

TEST_F(FolderOpen, PickerIsAskedWithTheInstructionAndTheDefaultFolder) {
    // The folder has to exist before the picker is asked: the next test shows that a missing one
    // is offered as an empty start.
    std::filesystem::create_directory(root() / "Data");
    form().menuParadoxOpen->trigger();  // cancelled
    ASSERT_EQ(dialogs_.folderAsks.size(), 1u);
    EXPECT_EQ(dialogs_.folderAsks[0].owner, &form());
    EXPECT_EQ(dialogs_.folderAsks[0].instruction, "Paradoxデータベース選択");
    EXPECT_EQ(dialogs_.folderAsks[0].start, qpath(root() / "Data"));
    EXPECT_EQ(form().dbFileDir(), qpath(root() / "Data"));
}

TEST_F(FolderOpen, MissingDefaultFolderIsOfferedAsNothingAndStaysEmpty) {
    // Until the picker is asked, the window holds the default path even though no such folder
    // exists. Asking replaces it with an empty one, and the cancel does not bring it back.
    EXPECT_EQ(form().dbFileDir(), qpath(root() / "Data"));  // not made
    form().menuParadoxOpen->trigger();
    ASSERT_EQ(dialogs_.folderAsks.size(), 1u);
    EXPECT_EQ(dialogs_.folderAsks[0].start, "");
    EXPECT_EQ(form().dbFileDir(), "");
}

TEST_F(FolderOpen, CancelChangesNothing) {
    openFolder(sample.path());
    form().Memo1->setPlainText("select 1");
    // The record count, the field row and the current table are set by hand to values that a
    // rebuild would wipe, so each check below would notice a cancel that still cleared or refilled
    // something.
    form().statusPanel(1)->setText("   レコード数 : 3");
    new QTreeWidgetItem(form().ListView2, {"Id"});
    form().ListView1->setCurrentItem(form().ListView1->topLevelItem(1));
    const QString caption = form().windowTitle();
    const std::string queryString = form().ADOQuery1.connectionString();

    form().menuParadoxOpen->trigger();  // no answer left: cancel

    // The first ask came from openFolder, the second from the cancelled trigger; the second starts
    // in the folder that is open.
    EXPECT_EQ(dialogs_.folderAsks.size(), 2u);
    EXPECT_EQ(dialogs_.folderAsks[1].start, qpath(sample.path()));
    EXPECT_EQ(form().dbFileDir(), qpath(sample.path()));
    EXPECT_EQ(form().windowTitle(), caption);
    EXPECT_EQ(panel(0), kIdeographicSpace + "3 Tables");
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_EQ(tableList(), QStringList({"Empty", "Items", "Keyed"}));
    EXPECT_EQ(form().ListView1->currentItem(), form().ListView1->topLevelItem(1));
    EXPECT_EQ(WindowTest::itemsOf(form().ListView2), QStringList({"Id"}));
    EXPECT_EQ(form().Memo1->toPlainText(), "select 1");
    EXPECT_TRUE(form().ADOConnection1.connected());
    EXPECT_EQ(form().ADOQuery1.connectionString(), queryString);
}

// The cancel must come before anything is closed: an active query keeps its state and its three
// rows from Items.
TEST_F(FolderOpen, CancelLeavesAnOpenQueryOpen) {
    openFolder(sample.path());
    form().ADOQuery1.setSqlText("select * from Items");
    form().ADOQuery1.open();
    form().menuParadoxOpen->trigger();
    EXPECT_TRUE(form().ADOQuery1.active());
    EXPECT_EQ(form().ADOQuery1.recordCount(), 3);
}

TEST_F(FolderOpen, FolderWithoutTables) {
    pdxtest::TempDir empty("notables");
    // A file that is no table must not be listed or counted, and the status bar shows a zero
    // rather than staying blank.
    pdxtest::writeFile(empty / "readme.txt", "no tables here");
    openFolder(empty.path());
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_EQ(tableList(), QStringList());
    EXPECT_EQ(panel(0), kIdeographicSpace + "0 Tables");
    EXPECT_EQ(form().windowTitle(), kFormCaption + kIdeographicSpace + qpath(empty.path()));
}

TEST_F(FolderOpen, TablesComeInCatalogueOrder) {
    pdxtest::TempDir folder("order");
    // Made out of order, with mixed case and a name outside ASCII, so that neither creation order
    // nor plain byte order gives the expected list: by bytes "Beta2" would come before "beta".
    const std::vector<std::string> made = {"zeta", "Alpha", "beta", "売上", "Beta2"};
    for (const std::string& name : made)
        dbtest::makeTable(folder / (name + ".DB"), {{"Id", pdx::FieldType::Long, 0}}, 0, {});
    openFolder(folder.path());
    // The list is compared with the engine's own catalogue first, and then with a fixed list, so
    // that a change of order in the engine shows up as well.
    QStringList expected;
    for (const std::string& name : pdx::sql::Connection(folder.path().string()).tableNames())
        expected << QString::fromStdString(name);
    EXPECT_EQ(tableList(), expected);
    EXPECT_EQ(tableList(), QStringList({"Alpha", "beta", "Beta2", "zeta", "売上"}));
}

TEST_F(FolderOpen, FailingOpenLeavesThePartsFailureState) {
    openFolder(sample.path());
    form().statusPanel(1)->setText("   レコード数 : 3");
    form().Memo1->setPlainText("select 1");
    new QTreeWidgetItem(form().ListView2, {"Id"});
    const QString caption = form().windowTitle();
    // Never created, so opening it fails after a good open has filled the window.
    const std::filesystem::path gone = root() / "gone";

    openFolder(gone);

    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_EQ(dialogs_.errors[0].caption, pdx::app::applicationTitle());
    EXPECT_TRUE(dialogs_.errors[0].text.contains(qpath(gone))) << dialogs_.errors[0].text.toStdString();
    // The engine's message ends with its own full stop, and with no second one.
    EXPECT_TRUE(dialogs_.errors[0].text.endsWith("。")) << dialogs_.errors[0].text.toStdString();
    // The failure leaves a mixed state. The folder and the connection's string already name the
    // new path, the lists and the editor are empty, but the query's string, the caption and both
    // panels still tell of the last good open.
    EXPECT_EQ(form().dbFileDir(), qpath(gone));
    EXPECT_FALSE(form().ADOConnection1.connected());
    EXPECT_EQ(form().ADOConnection1.connectionString(), pdx::db::folderConnectionString(gone.string()));
    EXPECT_EQ(form().ADOQuery1.connectionString(), reported(sample.path()));  // the last good open
    EXPECT_FALSE(form().ADOQuery1.active());
    EXPECT_EQ(tableList(), QStringList());
    EXPECT_EQ(form().ListView2->topLevelItemCount(), 0);
    EXPECT_TRUE(form().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form().windowTitle(), caption);
    EXPECT_EQ(panel(0), kIdeographicSpace + "3 Tables");
    EXPECT_EQ(panel(1), "   レコード数 : 3");
    EXPECT_TRUE(form().isEnabled());
}

TEST_F(FolderOpen, FailingFirstOpenLeavesTheQueryOnTheConnection) {
    openFolder(root() / "gone");
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    // With no good open before, the query is still tied to the connection object and has no string
    // of its own. A good open turns this round: its connection becomes null and its string is set.
    EXPECT_EQ(form().ADOQuery1.connection(), &form().ADOConnection1);
    EXPECT_EQ(form().ADOQuery1.connectionString(), "");
    EXPECT_EQ(form().windowTitle(), kFormCaption);
    EXPECT_EQ(panel(0), "");
}

TEST_F(FolderOpen, SecondOpenShowsTheNewFolderAloneAndRebuildsEverything) {
    pdxtest::TempDir other("other");
    // Its one table has a name the sample folder lacks, so a row left from the first folder would
    // show in the list.
    dbtest::makeTable(other / "Orders.DB", {{"No", pdx::FieldType::Long, 0}}, 0, {});
    openFolder(sample.path());
    new QTreeWidgetItem(form().ListView2, {"Id"});
    form().Memo1->setPlainText("select * from Items");
    form().statusPanel(1)->setText("   レコード数 : 3");

    openFolder(other.path());

    EXPECT_EQ(form().windowTitle(), kFormCaption + kIdeographicSpace + qpath(other.path()));
    EXPECT_EQ(tableList(), QStringList({"Orders"}));
    EXPECT_EQ(form().ListView2->topLevelItemCount(), 0);
    EXPECT_TRUE(form().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(panel(0), kIdeographicSpace + "1 Tables");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(form().ADOQuery1.connectionString(), reported(other.path()));
    // The picker starts in the folder that was open when it was asked, not in the default one.
    EXPECT_EQ(dialogs_.folderAsks.back().start, qpath(sample.path()));
}

TEST_F(FolderOpen, SameFolderAgainRebuildsTheLists) {
    openFolder(sample.path());
    form().ListView1->setCurrentItem(form().ListView1->topLevelItem(0));
    new QTreeWidgetItem(form().ListView2, {"Id"});
    form().Memo1->setPlainText("select 1");
    // Added on disk while the folder is open, so a list kept from the first open would lack it. It
    // also sorts first: row 0, current until now, becomes another table, and a selection restored
    // by row would be wrong.
    dbtest::makeTable(sample.table("Added"), {{"Id", pdx::FieldType::Long, 0}}, 0, {});
    openFolder(sample.path());
    EXPECT_EQ(form().windowTitle(), kFormCaption + kIdeographicSpace + qpath(sample.path()));
    EXPECT_EQ(tableList(), QStringList({"Added", "Empty", "Items", "Keyed"}));
    EXPECT_TRUE(form().ListView1->selectedItems().isEmpty());
    EXPECT_EQ(form().ListView2->topLevelItemCount(), 0);
    EXPECT_TRUE(form().Memo1->toPlainText().isEmpty());
    EXPECT_EQ(panel(0), kIdeographicSpace + "4 Tables");
}

TEST_F(FolderOpen, QueryRunsOnTheOpenedFolder) {
    openFolder(sample.path());
    // The query gets no connection here: it must reach Keyed and its two rows through the string
    // that opening the folder gave it.
    form().ADOQuery1.setSqlText("select * from Keyed");
    form().ADOQuery1.open();
    EXPECT_EQ(form().ADOQuery1.recordCount(), 2);
}

}  // namespace
