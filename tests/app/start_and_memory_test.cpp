// A folder or table given at start, and what the window keeps between runs in its settings
// file (always a temporary one here).
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include "app/command_line.h"
#include "app/window_memory.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::qpath;
using apptest::WindowTest;
using pdx::app::kFormCaption;

// Each row is parsed on its own. A bare "--" ends the options, so the "--reset" after it is taken
// as a path and reset stays false. With two paths, "a" and "b", the first is kept in path and
// error is set as well. Only whether error is empty is compared, not its wording.
TEST(CommandLine, TakesResetAndOneFolderOrTable) {
    struct Case {
        QStringList args;
        bool reset;
        QString path;
        bool error;
    } cases[] = {
        {{}, false, "", false},
        {{"--reset"}, true, "", false},
        {{"/data/顧客.DB"}, false, "/data/顧客.DB", false},
        {{"--reset", "dir"}, true, "dir", false},
        {{"--", "--reset"}, false, "--reset", false},
        {{"--bogus"}, false, "", true},
        {{"a", "b"}, false, "a", true},
    };
    for (const Case& c : cases) {
        const pdx::app::StartRequest r = pdx::app::parseCommandLine(c.args);
        EXPECT_EQ(r.reset, c.reset) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.path, c.path) << c.args.join(' ').toStdString();
        EXPECT_EQ(!r.error.isEmpty(), c.error) << c.args.join(' ').toStdString();
    }
}

// The constructor writes real files under the temporary root before each test body: a Data folder
// with two tables, a folder with nothing in it, and a text file that is no table. Row counts,
// column names and paths in the tests below depend on these.
class StartAndMemory : public WindowTest {
protected:
    StartAndMemory() {
        using pdx::FieldType;
        fs::create_directories(data());
        fs::create_directories(root() / "empty");
        dbtest::makeTable(data() / "顧客.DB", {{"Id", FieldType::Long, 0}, {"名前", FieldType::Alpha, 20}}, 1,
                          {{int64_t(1), std::string("山田")}, {int64_t(2), std::string("佐藤")}});
        dbtest::makeTable(data() / "Other.DB", {{"N", FieldType::Long, 0}}, 0, {});
        pdxtest::writeFile(root() / "note.txt", "x");
    }
    fs::path data() const { return root() / "Data"; }
    QString settingsFile() const { return qpath(root() / "settings" / "pdxdesk.conf"); }
    // Gives an empty string when nothing was reported, so back() is never called on an empty list.
    QString lastError() const { return dialogs_.errors.empty() ? QString() : dialogs_.errors.back().text; }
    // Runs openAtStart under guarded with the same dialogs_ that lastError() reads, so a test can
    // look there for what a failed start said.
    void startWith(const QString& path) {
        pdx::app::guarded(dialogs_, form_.get(), [&] { form().openAtStart(path); });
    }
    // A second window in the same test stands for the next run. It shares dialogs_ with form(), so
    // what either window records there lands in one place.
    std::unique_ptr<pdx::app::TForm1> newWindow() {
        return std::make_unique<pdx::app::TForm1>(dialogs_, qpath(root() / "bin" / "pdxdesk"));
    }
};

TEST_F(StartAndMemory, AFolderOpensAsTheMenuWouldAndATableIsShown) {
    startWith(qpath(data()));
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    EXPECT_EQ(form().dbFileDir(), qpath(data()));
    EXPECT_EQ(tableList().size(), 2);
    // The title is the caption, one ideographic space (U+3000) and the folder path.
    EXPECT_EQ(form().windowTitle(), kFormCaption + QChar(0x3000) + qpath(data()));
    // Opening a folder only lists its tables; no query is active until a table is chosen.
    EXPECT_FALSE(form().ADOQuery1.active());

    // A table file: its folder opens and the table shows.
    startWith(qpath(data() / "顧客.DB"));
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    ASSERT_TRUE(form().ADOQuery1.active());
    EXPECT_EQ(form().ListView1->currentItem()->text(0), "顧客");
    EXPECT_EQ(panel(1), "   レコード数 : 2");
    EXPECT_EQ(itemsOf(form().ListView2), (QStringList{"Id", "名前"}));
}

TEST_F(StartAndMemory, AMissingPathANonTableOrAFolderWithoutTablesIsSaidAndChangesNothing) {
    // Taken once before the loop, so a case that changed the folder would also show up in the
    // later ones.
    const QString before = form().dbFileDir();
    struct Case {
        fs::path path;
        const char* says;
    } cases[] = {
        {root() / "nowhere", "というフォルダーまたはファイルはありません"},
        {root() / "note.txt", "は Paradox のテーブル（.DB）ではありません"},
        {root() / "empty", "には Paradox のテーブルがありません"},
    };
    for (const Case& c : cases) {
        // Emptied for each case so that lastError() can only return the message of this one.
        dialogs_.errors.clear();
        startWith(qpath(c.path));
        EXPECT_TRUE(lastError().contains(c.says)) << lastError().toStdString();
        EXPECT_EQ(form().dbFileDir(), before);
        EXPECT_TRUE(tableList().isEmpty());
        EXPECT_EQ(form().windowTitle(), kFormCaption);
        EXPECT_EQ(panel(0), "");
    }
}

TEST_F(StartAndMemory, SizePlaceSplittersColumnWidthsAndRecentFoldersAreKeptUnlessReset) {
    fs::create_directories(root() / "settings");
    QRect geometry;
    QList<int> left, editor;
    {
        // This object lives only in the inner block, so the values checked later come from a
        // second WindowMemory built on the same file. The window is closed before the block ends,
        // while the memory it was given still exists.
        pdx::app::WindowMemory memory(settingsFile());
        form().setMemory(&memory);
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
        startWith(qpath(data() / "顧客.DB"));
        form().DBGrid1->horizontalHeader()->resizeSection(1, 177);
        form().setGeometry(40, 30, 800, 520);
        // QSplitter spreads the sizes over the space it has, so 90 and 300 act as proportions.
        // That is why the real sizes are read back below, after pending events are processed,
        // instead of comparing with these numbers.
        form().Splitter2->setSizes({90, 300});
        form().Splitter3->setSizes({200, 200});
        QCoreApplication::processEvents();
        geometry = form().geometry();
        left = form().Splitter2->sizes();
        editor = form().Splitter3->sizes();
        form().close();
    }
    pdx::app::WindowMemory memory(settingsFile());
    // The start was given a table file, yet the folder that holds it is what gets remembered.
    EXPECT_EQ(memory.recentFolders(), QStringList{qpath(data())});

    auto again = newWindow();
    // Removes what the first window may have left, so the list checked below must come from the
    // second one.
    dialogs_.recentFolders.clear();
    again->setMemory(&memory);
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    EXPECT_EQ(again->geometry().size(), geometry.size());
    EXPECT_EQ(again->Splitter2->sizes(), left);
    EXPECT_EQ(again->Splitter3->sizes(), editor);
    EXPECT_EQ(dialogs_.recentFolders, QStringList{qpath(data())});
    // Column widths belong to a table, so the 177 can be checked only once the same table is open
    // again. startWith() is no use here because it drives form().
    pdx::app::guarded(dialogs_, again.get(), [&] { again->openAtStart(qpath(data() / "顧客.DB")); });
    EXPECT_EQ(again->DBGrid1->horizontalHeader()->sectionSize(1), 177);
    again->close();

    // --reset: the window starts as on a first run.
    memory.clear();
    auto fresh = newWindow();
    // Measured before setMemory, so the comparison is with a window that has had no memory at all.
    const QSize firstRun = fresh->geometry().size();
    const QList<int> firstSplit = fresh->Splitter2->sizes();
    fresh->setMemory(&memory);
    EXPECT_EQ(fresh->geometry().size(), firstRun);
    EXPECT_EQ(fresh->Splitter2->sizes(), firstSplit);
    EXPECT_TRUE(memory.recentFolders().isEmpty());
    pdx::app::guarded(dialogs_, fresh.get(), [&] { fresh->openAtStart(qpath(data() / "顧客.DB")); });
    EXPECT_NE(fresh->DBGrid1->horizontalHeader()->sectionSize(1), 177);
}

TEST_F(StartAndMemory, TableKeysHoldAnyFolderAndTableName) {
    pdx::app::WindowMemory memory(settingsFile());
    // The names hold spaces, slashes, an equals sign, a percent sign and Japanese text, which
    // could be mistaken for separators or escapes in a settings key.
    const QString folder = "/a b/データ/x=y", table = "名 前/%";
    memory.setTableLook(folder, table, {{{"名前", 120}, {"Id", 40}}, "名前 DESC"});
    // Same folder and same column name as above but 60 instead of 120, so two tables sharing one
    // key would be noticed.
    memory.setTableLook(folder, "other", {{{"名前", 60}}, ""});
    // The first object is still alive when the second opens the file, so its values have to be
    // written out here.
    memory.sync();
    pdx::app::WindowMemory fromFile(settingsFile());
    const pdx::app::TableLook look = fromFile.tableLook(folder, table);
    EXPECT_EQ(look.widths.value("名前"), 120);
    EXPECT_EQ(look.widths.value("Id"), 40);
    EXPECT_EQ(look.sort, "名前 DESC");
    EXPECT_EQ(fromFile.tableLook(folder, "other").widths.value("名前"), 60);
}

}  // namespace

namespace {

TEST_F(StartAndMemory, StatementsRunAreKeptForTheNextRun) {
    fs::create_directories(root() / "settings");
    {
        pdx::app::WindowMemory memory(settingsFile());
        form().setMemory(&memory);
        startWith(qpath(data()));
        for (const char* statement : {"select * from 顧客", "select count(*) from 顧客"}) {
            form().Memo1->setPlainText(statement);
            QTest::mouseClick(form().SpeedButton1, Qt::LeftButton);
        }
        form().close();
    }
    pdx::app::WindowMemory memory(settingsFile());
    auto again = newWindow();
    again->setMemory(&memory);
    // Text not yet run. Ctrl+Up goes from it to the newest statement, the count, then to the older
    // one; two Ctrl+Down steps pass the count again and bring "new" back.
    again->Memo1->setPlainText("new");
    QTest::keyClick(again->Memo1, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(again->Memo1->toPlainText(), "select count(*) from 顧客");
    QTest::keyClick(again->Memo1, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(again->Memo1->toPlainText(), "select * from 顧客");
    QTest::keyClick(again->Memo1, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(again->Memo1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(again->Memo1->toPlainText(), "new");
}

}  // namespace
