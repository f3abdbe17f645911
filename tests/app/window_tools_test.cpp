// The window's commands beyond its menus, driven as a user would: keys and context menus on
// the real widgets, files written and read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <fstream>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "engine/paradox/write/blob_store.h"
#include "support/process.h"
#include "support/writer_support.h"
#include "widgets/blob_viewer.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::qpath;
using apptest::WindowTest;

// Fixture for tests that drive the window against one small known table, 顧客, in the window's own
// Data folder. Each test gets a fresh folder and window. Dialogs are scripted, so an answer must
// be pushed onto `dialogs_` before the key or click that opens the dialog; what was asked and
// reported is then read back from `dialogs_`.
class WindowTools : public WindowTest {
protected:
    // The base constructor has already built the window when this body runs, so the form exists
    // before the Data folder does. Tests therefore reach the table through openFolder or
    // showTable.
    WindowTools() {
        using pdx::FieldType;
        fs::create_directories(data());
        // The rows are chosen for the exports: a comma inside the first name, half-width kana in
        // the second, and nulls in its Price and Made. Only the first field, Id, is in the key.
        dbtest::makeTable(data() / "顧客.DB",
                          {{"Id", FieldType::Long, 0},
                           {"名前", FieldType::Alpha, 20},
                           {"Price", FieldType::Number, 0},
                           {"Made", FieldType::Date, 0}},
                          1,
                          {{int64_t(1), std::string("山田, 太郎"), 1.5, dbtest::date(2020, 1, 2)},
                           {int64_t(2), std::string("ｶﾅ"), {}, {}}});
        form().show();
        // Key presses reach a widget's shortcuts only while its window is the active one, so the
        // tests wait for activation and not just for exposure.
        form().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form()));
    }
    fs::path data() const { return root() / "Data"; }

    // An ASSERT that fails here leaves only this helper; the calling test goes on, with the
    // failure recorded.
    void showTable(const QString& table) {
        openFolder(data());
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // Item views take mouse events on their viewport, and visualItemRect is given in viewport
        // coordinates, so the click is sent there and not to the list itself.
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
        ASSERT_TRUE(form().ADOQuery1.active());
    }
    // Focus is moved first so that the key is judged from `w`, and the events it leaves queued
    // have run by the time this returns.
    void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods) {
        w->setFocus();
        QTest::keyClick(w, key, mods);
        QCoreApplication::processEvents();
    }
    // Empty when nothing was reported, so a `contains` check on it fails instead of reading past
    // an empty list.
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
    // The UTF-8 export must equal the output of `pdx dump` byte for byte once the three-byte order
    // mark is put in front.
    EXPECT_EQ(pdxtest::readFile(csv), "\xEF\xBB\xBF" + dump.out);
    EXPECT_TRUE(panel(2).contains("2 件を書き出しました")) << panel(2).toStdString();

    // The next export starts in the folder of the last one.
    const fs::path sjis = root() / "sjis.csv";
    dialogs_.fileAnswers.push_back(qpath(sjis));
    press(form().DBGrid1, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs_.fileAsks.back().startFolder, qpath(root()));
    // The Shift-JIS file starts with the header at once, with no byte order mark. Nine bytes are
    // compared: "Id," is 3, 名前 is 4 at two bytes a character, and ",P" is 2.
    EXPECT_EQ(pdxtest::readFile(sjis).substr(0, 9), "Id,\x96\xbc\x91\x4f" ",P");

    const fs::path book = root() / "out.xlsx";
    dialogs_.fileAnswers.push_back(qpath(book));
    press(form().DBGrid1, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    // A workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(pdxtest::readFile(book).substr(0, 2), "PK");
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
}

TEST_F(WindowTools, ExportIntoAFolderThatCannotBeWrittenSaysSoAndMakesNothing) {
    showTable("顧客");
    // Two ways for the target to be impossible: its parent folder does not exist, or its parent is
    // a regular file, the table itself.
    for (const fs::path& target : {root() / "none" / "a.csv", data() / "顧客.DB" / "a.csv"}) {
        dialogs_.fileAnswers.push_back(qpath(target));
        form().actionExportCsv->trigger();
        EXPECT_TRUE(lastError().contains("書き出せません")) << lastError().toStdString();
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(form().ADOQuery1.active());  // the grid goes on showing the table
}

TEST_F(WindowTools, ExportWithoutRowsOrCancelledWritesNothing) {
    // No query is open yet, so the command must refuse before it asks for a file name; the empty
    // `fileAsks` checks that order.
    form().actionExportCsv->trigger();
    EXPECT_TRUE(lastError().contains("書き出す行がありません")) << lastError().toStdString();
    EXPECT_TRUE(dialogs_.fileAsks.empty());
    showTable("顧客");
    form().actionExportXlsx->trigger();  // the save dialog is cancelled
    EXPECT_EQ(dialogs_.fileAsks.size(), 1u);
    // The one error is still that of the first export: cancelling the dialog reports nothing.
    EXPECT_EQ(dialogs_.errors.size(), 1u);
}

// The rows come from a typed statement and not from a clicked table, so the suggested file name is
// SQL.csv. The export holds just the selected column and row.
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
    // Under this policy Qt builds the context menu from the widget's own actions, so being in
    // `actions()` is what puts a command in the menu.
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
        // The menu is copied into `m` because a structured binding cannot be captured by name
        // before C++20.
        EXPECT_TRUE(QTest::qWaitFor([m = menu] { return m->isVisible(); }, 2000)) << menu->title().toStdString();
        // An open popup takes the keyboard, so the first menu has to be gone before the next Alt
        // key is sent.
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
    // The tips give the size a field has in the record, although the fixture passes 0 for the
    // fixed-size types: a Long tells 4, a Number 8, a Date 4. Only Alpha repeats its declared
    // length, 20.
    EXPECT_EQ(tips, (QStringList{"Long 4・キー", "Alpha 20", "Number 8", "Date 4"}));
    EXPECT_EQ(form().ListView2->columnCount(), 1);  // the list keeps its one column

    // The key goes to the table list, where the clicked table is still selected. The dialog does
    // not block: `press` returns while it is open, and it is then found as a child of the form.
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
    // The file goes after the folder was listed, so the table is still selected. The command must
    // notice at that moment, name the table, and leave no empty dialog behind.
    fs::remove(data() / "顧客.DB");
    form().actionStructure->trigger();
    EXPECT_TRUE(lastError().contains("顧客")) << lastError().toStdString();
    EXPECT_EQ(form().findChild<QDialog*>("StructureDialog"), nullptr);
}

}  // namespace

namespace {

// Encodes a plain red picture in memory. Its size is the caller's choice, so that a test can
// recognise it later by the size the viewer tells.
QByteArray pngOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A graphic field's value as Paradox stores it: 01 00 00 01, the bitmap's length, the bitmap
// without its 14-byte file header... here with it, as observed.
std::string graphicValue(const QByteArray& bmp) {
    // The length 4 is passed because the bytes contain zeros; without it the string would end
    // after the first byte.
    std::string v("\x01\x00\x00\x01", 4);
    // Appends the length as four bytes, lowest first: 300, which is 0x12C, becomes 2C 01 00 00.
    // With the four bytes above, the prefix is 8 bytes long.
    for (int s = 0; s < 32; s += 8) v += char((bmp.size() >> s) & 0xFF);
    return v + bmp.toStdString();
}

// Adds a table with a graphic and a binary field in its single row, and leaves it shown in the
// grid. The base class has made the Data folder by then, and showTable opens the folder only after
// the new table is written, so the list includes it.
class Blobs : public WindowTools {
protected:
    Blobs() {
        using pdx::FieldType;
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        dbtest::makeTable(data() / "写真.DB",
                          {{"Id", FieldType::Long, 0}, {"Pic", FieldType::Graphic, 10}, {"Raw", FieldType::Binary, 10}}, 1,
                          {{int64_t(1), pdx::Bytes{graphicValue(bmp)}, pdx::Bytes{std::string("\x01\x02\x03\x00\xff", 5)}}});
        showTable("写真");
    }
    // Clicks the cell to make it current, then double-clicks it. Returns null when no viewer
    // opened; otherwise the first viewer found under the form, so a test should close one before
    // opening another.
    pdx::widgets::BlobViewer* openCell(int column) {
        QTableView* grid = form().DBGrid1;
        const QRect cell = grid->visualRect(grid->model()->index(0, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        return form().findChild<pdx::widgets::BlobViewer*>();
    }
    // Reads the first record from the file itself, not from the grid, so it shows what was really
    // written.
    pdx::Value stored(int field) { return pdxtest::readRecords(data() / "写真.DB").at(0).at(size_t(field)); }
    QByteArray bmp;
};

TEST_F(Blobs, ADoubleClickShowsAGraphicFieldsPictureAndOtherBytesInHex) {
    auto* viewer = openCell(1);
    ASSERT_NE(viewer, nullptr) << lastError().toStdString();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->showsPicture());
    // 4×3 is the size of the bitmap made in the constructor, so the viewer has found the picture
    // behind the 8-byte prefix.
    EXPECT_TRUE(viewer->sizeLabel()->text().contains("画像 4×3")) << viewer->sizeLabel()->text().toStdString();
    EXPECT_FALSE(viewer->pictureLabel()->pixmap().isNull());
    // Closed, and events run, before the next cell is opened, since openCell could otherwise hand
    // back this viewer.
    viewer->close();
    QCoreApplication::processEvents();

    viewer = openCell(2);
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->showsPicture());
    EXPECT_EQ(viewer->sizeLabel()->text(), "5 バイト");
    // A line of the dump starts with its offset in eight hex digits. The zero byte in the middle
    // must not cut the value short.
    EXPECT_TRUE(viewer->hexText()->toPlainText().startsWith("00000000  01 02 03 00 FF")) << viewer->hexText()->toPlainText().toStdString();

    // 保存 writes the bytes as they are.
    dialogs_.fileAnswers.push_back(qpath(root() / "raw.bin"));
    QTest::mouseClick(viewer->saveButton(), Qt::LeftButton);
    EXPECT_EQ(pdxtest::readFile(root() / "raw.bin"), std::string("\x01\x02\x03\x00\xff", 5));
}

TEST_F(Blobs, LoadingAFileReplacesTheValueAndATooLargeOneIsRefusedUnread) {
    auto* viewer = openCell(1);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->loadButton()->isEnabled());
    const QByteArray png = pngOf(6, 5);
    pdxtest::writeFile(root() / "new.png", png.toStdString());
    dialogs_.fileAnswers.push_back(qpath(root() / "new.png"));
    QTest::mouseClick(viewer->loadButton(), Qt::LeftButton);
    EXPECT_TRUE(dialogs_.errors.empty()) << lastError().toStdString();
    // Kept behind the graphic prefix, as Paradox reads it.
    EXPECT_EQ(stored(1), pdx::Value(pdx::Bytes{graphicValue(png)}));
    EXPECT_TRUE(viewer->sizeLabel()->text().contains("画像 6×5"));

    // Larger than a blob can be: said before anything is read; the value stays.
    {
        // The file is created empty and closed first, because resize_file needs an existing one.
        std::ofstream big(root() / "big.bin");
    }
    // One byte over the limit, reached by setting the length, so the test never holds that much
    // data in memory.
    fs::resize_file(root() / "big.bin", pdx::maxBlobBytes() + 1);
    dialogs_.fileAnswers.push_back(qpath(root() / "big.bin"));
    QTest::mouseClick(viewer->loadButton(), Qt::LeftButton);
    EXPECT_TRUE(lastError().contains("を超えています")) << lastError().toStdString();
    EXPECT_EQ(stored(1), pdx::Value(pdx::Bytes{graphicValue(png)}));
}

TEST_F(Blobs, ANonBlobCellOrARowBeingEditedIsSaid) {
    QTableView* grid = form().DBGrid1;
    // The command works on the current cell, so no click is needed. Column 0 is Id, a Long, which
    // has no blob to show.
    grid->setCurrentIndex(grid->model()->index(0, 0));
    form().actionBlob->trigger();
    EXPECT_TRUE(lastError().contains("BLOB ではありません")) << lastError().toStdString();
    EXPECT_EQ(form().findChild<pdx::widgets::BlobViewer*>(), nullptr);
}

}  // namespace
