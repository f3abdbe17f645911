// The window's commands beyond its menus, driven as a user would: keys and context menus on
// the real widgets, files written and read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/process.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::qpath;
using apptest::WindowTest;

class WindowTools : public WindowTest {
protected:
    WindowTools() {
        using pdx::FieldType;
        fs::create_directories(data());
        dbtest::makeTable(data() / "顧客.DB",
                          {{"Id", FieldType::Long, 0},
                           {"名前", FieldType::Alpha, 20},
                           {"Price", FieldType::Number, 0},
                           {"Made", FieldType::Date, 0}},
                          1,
                          {{int64_t(1), std::string("山田, 太郎"), 1.5, dbtest::date(2020, 1, 2)},
                           {int64_t(2), std::string("ｶﾅ"), {}, {}}});
        form().show();
        form().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form()));
    }
    fs::path data() const { return root() / "Data"; }

    void showTable(const QString& table) {
        openFolder(data());
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
        ASSERT_TRUE(form().ADOQuery1.active());
    }
    void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods) {
        w->setFocus();
        QTest::keyClick(w, key, mods);
        QCoreApplication::processEvents();
    }
    QString lastError() const { return dialogs_.errors.empty() ? QString() : dialogs_.errors.back().text; }
};

TEST_F(WindowTools, GridKeysExportTheShownTableAsPdxDumpsItOrAsAWorkbook) {
    showTable("顧客");
    const fs::path csv = root() / "out.csv";
    dialogs_.fileAnswers.push_back(qpath(csv));
    press(form().DBGrid1, Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(dialogs_.fileAsks.size(), 1u);
    EXPECT_TRUE(dialogs_.fileAsks[0].confirmReplace);
    EXPECT_TRUE(dialogs_.fileAsks[0].fileName.endsWith("/顧客.csv")) << dialogs_.fileAsks[0].fileName.toStdString();
    const pdxtest::RunResult dump = pdxtest::runPdx({"dump", data().string(), "顧客"});
    EXPECT_EQ(pdxtest::readFile(csv), "\xEF\xBB\xBF" + dump.out);
    EXPECT_TRUE(panel(2).contains("2 件を書き出しました")) << panel(2).toStdString();

    // The next export starts in the folder of the last one.
    const fs::path sjis = root() / "sjis.csv";
    dialogs_.fileAnswers.push_back(qpath(sjis));
    press(form().DBGrid1, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs_.fileAsks.back().startFolder, qpath(root()));
    EXPECT_EQ(pdxtest::readFile(sjis).substr(0, 9), "Id,\x96\xbc\x91\x4f" ",P");

    const fs::path book = root() / "out.xlsx";
    dialogs_.fileAnswers.push_back(qpath(book));
    press(form().DBGrid1, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pdxtest::readFile(book).substr(0, 2), "PK");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
}

TEST_F(WindowTools, ExportIntoAFolderThatCannotBeWrittenSaysSoAndMakesNothing) {
    showTable("顧客");
    for (const fs::path& target : {root() / "none" / "a.csv", data() / "顧客.DB" / "a.csv"}) {
        dialogs_.fileAnswers.push_back(qpath(target));
        form().actionExportCsv->trigger();
        EXPECT_TRUE(lastError().contains("書き出せません")) << lastError().toStdString();
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(form().ADOQuery1.active());  // the grid goes on showing the table
}

TEST_F(WindowTools, ExportWithoutRowsOrCancelledWritesNothing) {
    form().actionExportCsv->trigger();
    EXPECT_TRUE(lastError().contains("書き出す行がありません")) << lastError().toStdString();
    EXPECT_TRUE(dialogs_.fileAsks.empty());
    showTable("顧客");
    form().actionExportXlsx->trigger();  // the save dialog is cancelled
    EXPECT_EQ(dialogs_.fileAsks.size(), 1u);
    EXPECT_EQ(dialogs_.errors.size(), 1u);
}

TEST_F(WindowTools, AStatementsResultIsExportedUnderTheNameSql) {
    openFolder(data());
    form().Memo1->setPlainText("select 名前 from 顧客 where Id = 2");
    QTest::mouseClick(form().SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(form().ADOQuery1.active()) << lastError().toStdString();
    const fs::path csv = root() / "q.csv";
    dialogs_.fileAnswers.push_back(qpath(csv));
    form().actionExportCsv->trigger();
    EXPECT_TRUE(dialogs_.fileAsks.back().fileName.endsWith("/SQL.csv"));
    EXPECT_EQ(pdxtest::readFile(csv), "\xEF\xBB\xBF名前\r\nｶﾅ\r\n");
}

TEST_F(WindowTools, EveryNewCommandHasAKeyAndAJapaneseTooltipInTheGridsMenu) {
    EXPECT_EQ(form().DBGrid1->contextMenuPolicy(), Qt::ActionsContextMenu);
    for (QAction* a : {form().actionExportCsv, form().actionExportShiftJis, form().actionExportXlsx}) {
        EXPECT_TRUE(form().DBGrid1->actions().contains(a));
        EXPECT_FALSE(a->shortcut().isEmpty()) << a->text().toStdString();
        EXPECT_TRUE(a->toolTip().contains("書き出します")) << a->toolTip().toStdString();
    }
}

}  // namespace

namespace {

TEST_F(WindowTools, AltFAndAltSOpenTheMenusAndCtrlOOpensAFolder) {
    for (const auto& [key, menu] : {std::pair{Qt::Key_F, form().menuFile}, std::pair{Qt::Key_S, form().SQL1}}) {
        press(form().ListView1, key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([m = menu] { return m->isVisible(); }, 2000)) << menu->title().toStdString();
        menu->hide();
        QCoreApplication::processEvents();
    }
    // The menus keep their captions, with no accelerator letter added.
    EXPECT_EQ(form().menuFile->title(), "ファイル");
    EXPECT_EQ(form().SQL1->title(), "SQL");

    dialogs_.folderAnswers.push_back(qpath(data()));
    press(form().ListView1, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs_.folderAsks.size(), 1u);
    EXPECT_EQ(tableList(), QStringList{"顧客"});
}

}  // namespace

namespace {

TEST_F(WindowTools, FieldListTellsTypeSizeAndKeyAndCtrlIShowsTheStructureAsPdxSchema) {
    showTable("顧客");
    QStringList tips;
    for (int i = 0; i < form().ListView2->topLevelItemCount(); ++i) tips << form().ListView2->topLevelItem(i)->toolTip(0);
    EXPECT_EQ(tips, (QStringList{"Long 4・キー", "Alpha 20", "Number 8", "Date 4"}));
    EXPECT_EQ(form().ListView2->columnCount(), 1);  // the list keeps its one column

    press(form().ListView1, Qt::Key_I, Qt::ControlModifier);
    auto* dialog = form().findChild<QDialog*>("StructureDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "テーブル「顧客」の構造");
    const pdxtest::RunResult schema = pdxtest::runPdx({"schema", data().string(), "顧客"});
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("structureText")->toPlainText().toStdString(), schema.out);
    EXPECT_TRUE(form().ListView1->actions().contains(form().actionStructure));
    EXPECT_EQ(form().ListView1->contextMenuPolicy(), Qt::ActionsContextMenu);
    dialog->close();
}

TEST_F(WindowTools, StructureWithoutATableOrOfAGoneTableIsSaid) {
    form().actionStructure->trigger();
    EXPECT_TRUE(lastError().contains("テーブルを選んでください")) << lastError().toStdString();
    showTable("顧客");
    fs::remove(data() / "顧客.DB");
    form().actionStructure->trigger();
    EXPECT_TRUE(lastError().contains("顧客")) << lastError().toStdString();
    EXPECT_EQ(form().findChild<QDialog*>("StructureDialog"), nullptr);
}

}  // namespace
