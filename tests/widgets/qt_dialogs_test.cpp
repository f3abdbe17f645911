// The Qt dialogs behind the dialogs interface, each looked at while it is open and then
// answered as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"
#include "widgets/folder_picker.h"
#include "widgets/qt_dialogs.h"

namespace {

using pdx::widgets::FileDialogRequest;
using pdx::widgets::QtDialogs;

// fromStdString() reads the path's bytes as UTF-8.
QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Runs `look` on the modal dialog once it is open; `look` closes it.
void whenOpen(std::function<void(QWidget*)> look) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [look, poll] {
        // A nested event loop runs while the dialog is open, and this timer fires inside it. Until
        // a modal widget exists it looks again every 10 ms.
        if (QWidget* dialog = QApplication::activeModalWidget())
            look(dialog);
        else
            QTimer::singleShot(10, *poll);
    };
    // The timer is only queued here, so whenOpen() has to be called before the dialog call, which
    // does not return until the dialog is closed.
    QTimer::singleShot(0, *poll);
}

// The name box starts empty; a test that needs a name sets fileName on the result.
FileDialogRequest sqlRequest(const QString& folder, const QString& suffix) {
    return {folder, QString(), "SQLファイル (*.SQL)", "*.SQL;", suffix};
}

TEST(QtDialogs, NameFilterCarriesTheRequestsPatterns) {
    // A name that already ends in its patterns is kept as it is. Otherwise the patterns are added
    // in parentheses with spaces for semicolons, and the semicolon at the end adds no empty
    // pattern. With no patterns the name stands alone.
    EXPECT_EQ(pdx::widgets::nameFilterOf(sqlRequest("", "")), "SQLファイル (*.SQL)");
    EXPECT_EQ(pdx::widgets::nameFilterOf({"", "", "テキスト", "*.txt;*.TXT;", ""}), "テキスト (*.txt *.TXT)");
    EXPECT_EQ(pdx::widgets::nameFilterOf({"", "", "すべて", "", ""}), "すべて");
}

TEST(QtDialogs, SaveDialogTakesTheRequestsSettings) {
    pdxtest::TempDir dir("dialogs");
    pdxtest::writeFile(dir / "old.sql", "select 1");
    FileDialogRequest request = sqlRequest(qpath(dir.path()), "SQL");
    // The file exists, so a dialog that confirms overwriting would stop at accept() with a
    // question of its own.
    request.fileName = qpath(dir / "old.sql");
    QtDialogs dialogs;
    whenOpen([&](QWidget* open) {
        auto* dialog = qobject_cast<QFileDialog*>(open);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->defaultSuffix(), "SQL");
        EXPECT_EQ(dialog->nameFilters(), QStringList({"SQLファイル (*.SQL)"}));
        EXPECT_EQ(QDir(dialog->directory()).absolutePath(), qpath(dir.path()));
        // QFileDialog declares accept() protected, so the call goes through QDialog; being
        // virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();  // the name box holds old.sql: replaced without a question
    });
    const std::optional<QString> chosen = dialogs.chooseSaveFile(nullptr, request);
    ASSERT_TRUE(chosen.has_value());
    // The default suffix is not added, because the name already has one.
    EXPECT_EQ(*chosen, qpath(dir / "old.sql"));
}

TEST(QtDialogs, OpenDialogCancelled) {
    pdxtest::TempDir dir("dialogs");
    QtDialogs dialogs;
    whenOpen([&](QWidget* open) {
        auto* dialog = qobject_cast<QFileDialog*>(open);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->reject();
    });
    // A cancelled dialog gives no value at all, which callers can tell apart from an empty path.
    EXPECT_FALSE(dialogs.chooseOpenFile(nullptr, sqlRequest(qpath(dir.path()), "")).has_value());
}

TEST(QtDialogs, FolderPickerGivesTheChosenFolder) {
    pdxtest::TempDir dir("dialogs");
    std::filesystem::create_directory(dir / "Data");
    QtDialogs dialogs;
    whenOpen([&](QWidget* open) {
        auto* picker = qobject_cast<pdx::widgets::FolderPicker*>(open);
        ASSERT_NE(picker, nullptr);
        // The picker opens with the start folder already selected.
        EXPECT_EQ(picker->selectedFolder(), qpath(dir.path()));
        picker->selectFolder(qpath(dir / "Data"));
        picker->accept();
    });
    const std::optional<QString> chosen = dialogs.chooseFolder(nullptr, "Paradoxデータベース選択", qpath(dir.path()));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, qpath(dir / "Data"));

    // Rejecting gives no value, even though the start folder was selected when the picker opened.
    whenOpen([](QWidget* open) { qobject_cast<QDialog*>(open)->reject(); });
    EXPECT_FALSE(dialogs.chooseFolder(nullptr, "Paradoxデータベース選択", qpath(dir.path())).has_value());
}

TEST(QtDialogs, ErrorBoxHasAnErrorIconAndOneOkButton) {
    QWidget owner;
    QtDialogs dialogs;
    whenOpen([&](QWidget* open) {
        auto* box = qobject_cast<QMessageBox*>(open);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowTitle(), "pdxdesk");
        EXPECT_EQ(box->text(), "フォルダを読めません。");
        // Clicking the button ends the box's event loop, which lets showError() return.
        box->button(QMessageBox::Ok)->click();
    });
    dialogs.showError(&owner, "pdxdesk", "フォルダを読めません。");
}

// Tries both buttons the box has: Ok gives true and Cancel gives false.
TEST(QtDialogs, ConfirmIsTrueForAnythingButCancel) {
    QtDialogs dialogs;
    for (QMessageBox::StandardButton answer : {QMessageBox::Ok, QMessageBox::Cancel}) {
        // The answer is captured by value, so the callback holds this round's button.
        whenOpen([answer](QWidget* open) {
            auto* box = qobject_cast<QMessageBox*>(open);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            EXPECT_EQ(box->text(), "レコードを削除しますか？");
            box->button(answer)->click();
        });
        EXPECT_EQ(dialogs.confirm(nullptr, "確認", "レコードを削除しますか？"), answer == QMessageBox::Ok);
    }
}

// Three buttons, each its answer; closing the box answers as キャンセル does.
TEST(QtDialogs, AskToSaveOffersSaveDiscardAndCancel) {
    using pdx::widgets::SaveChoice;
    QtDialogs dialogs;
    const struct {
        const char* press;  // a button's text; empty: the box is closed
        SaveChoice answer;
    } cases[] = {{"保存", SaveChoice::Save},
                 {"破棄", SaveChoice::Discard},
                 {"キャンセル", SaveChoice::Cancel},
                 {"", SaveChoice::Cancel}};
    for (const auto& c : cases) {
        // Capturing the case by reference works because the callback runs inside askToSave(),
        // before the loop goes on to the next case.
        whenOpen([&c](QWidget* open) {
            auto* box = qobject_cast<QMessageBox*>(open);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->windowTitle(), "確認");
            EXPECT_EQ(box->text(), "変更を保存しますか？");
            QStringList texts;
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            // The order of buttons() depends on the platform's style, so the texts are sorted
            // before they are compared. QString sorts by code unit, which puts the katakana before
            // the two kanji words.
            texts.sort();
            EXPECT_EQ(texts, (QStringList{"キャンセル", "保存", "破棄"}));
            EXPECT_EQ(box->defaultButton()->text(), "保存");
            // Qt treats closing a message box as pressing its escape button, which has to be キャンセル
            // for this case to pass.
            if (!*c.press) {
                box->close();
                return;
            }
            // The buttons are found by their text, so the case ties each label to the answer it
            // gives.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromUtf8(c.press)) b->click();
        });
        EXPECT_EQ(dialogs.askToSave(nullptr, "確認", "変更を保存しますか？"), c.answer) << c.press;
    }
}

}  // namespace
