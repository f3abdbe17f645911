// The default error box: its caption, its text, and the guard every handler runs in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <new>
#include <stdexcept>

#include "app/error_box.h"
#include "database/db_error.h"
#include "scripted_dialogs.h"

namespace {

using pdx::app::applicationTitle;
using pdx::app::errorBoxText;

TEST(ErrorBox, TitleIsTheExecutablesNameUpToItsFirstFullStop) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/pdxdesk", "pdxdesk"},
        {"/opt/tool/bin/PDXDESK", "Pdxdesk"},
        {"/opt/tool/bin/PdxDesk.bin.old", "Pdxdesk"},
        {"/opt/v1.2/bin/viewer", "viewer"},  // a full stop in a folder name counts for nothing
        {"/opt/tool/bin/Ärger", "Ärger"},
        {"/opt/tool/bin/ÄRGER", "Ärger"},
        {"/opt/tool/bin/.hidden", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(applicationTitle(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
}

TEST(ErrorBox, FullStopIsAddedAfterACharacterAboveItUnlessThatIsOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Disk full.", "Disk full."},
        {"Is it?", "Is it?."},                                 // '?' is above '.'
        {"Done!", "Done!"},                                    // '!' is below '.'
        {"Rows: 3)", "Rows: 3)"},                              // ')' is below '.'
        {"a -", "a -"},                                        // '-' is below '.'
        {"path /", "path /."},                                 // '/' is just above '.'
        {"ファイルがありません。", "ファイルがありません。"},  // the ideographic full stop ends it
        {"全角の終わり．", "全角の終わり．"},                  // and the full-width one
        {"途中の。も、", "途中の。も、."},                     // a full stop earlier counts for nothing
        {"テーブル", "テーブル."},
        {"絵文字 😀", "絵文字 😀."},  // a character outside the BMP counts as one
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(message)), QString::fromUtf8(shown)) << message;
}

TEST(ErrorBox, GuardShowsTheEscapingErrorAndGoesOn) {
    apptest::ScriptedDialogs dialogs;
    QWidget window;
    bool after = false;
    pdx::app::guarded(dialogs, &window, [] { throw std::runtime_error("テーブルを開けません"); });
    pdx::app::guarded(dialogs, &window, [&] { after = true; });
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].caption, applicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(dialogs.errors[0].caption, "app_tests");
    EXPECT_EQ(dialogs.errors[0].text, QString("テーブルを開けません."));
    QWidget* active = QApplication::activeWindow();
    EXPECT_EQ(dialogs.errors[0].owner, active ? active : &window);
    EXPECT_TRUE(after);
}

// std::bad_alloc says only its C++ name; the user reads that memory ran out.
TEST(ErrorBox, GuardTellsRunningOutOfMemoryInJapanese) {
    apptest::ScriptedDialogs dialogs;
    pdx::app::guarded(dialogs, nullptr, [] { throw std::bad_alloc(); });
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].text.startsWith(QString::fromUtf8("メモリが足りません。"))) << dialogs.errors[0].text.toStdString();
}

// Whatever layer raised it, an error of the project shows its kind before its detail; one a
// library raised shows its own words.
TEST(ErrorBox, GuardShowsEachErrorWithItsKind) {
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { throw pdx::KeyViolation("表.DB: 番号 = 1"); }, "キー違反です: 表.DB: 番号 = 1."},
        {[] { throw pdx::FormatError("表.DB: ブロック 3"); }, "テーブルのファイルが壊れています: 表.DB: ブロック 3."},
        {[] { throw pdx::BusyError("表.DB"); },
         "テーブルはほかの処理が使用中です。しばらくしてからやり直してください: 表.DB."},
        {[] { throw pdx::sql::SqlError("SQL 文を実行できません。"); }, "SQL 文を実行できません。"},
        {[] { throw pdx::db::DbError("データセットが開いていません"); }, "データセットが開いていません."},
        {[] { throw std::out_of_range("vector"); }, "vector."},
    };
    for (const auto& [raise, shown] : cases) {
        apptest::ScriptedDialogs dialogs;
        pdx::app::guarded(dialogs, nullptr, raise);
        ASSERT_EQ(dialogs.errors.size(), 1u) << shown;
        EXPECT_EQ(dialogs.errors[0].text, QString::fromUtf8(shown));
    }
}

TEST(ErrorBox, GuardCatchesWhatIsNoStandardException) {
    apptest::ScriptedDialogs dialogs;
    pdx::app::guarded(dialogs, nullptr, [] { throw 42; });
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_FALSE(dialogs.errors[0].text.isEmpty());
}

}  // namespace
