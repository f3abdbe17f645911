// The SQL dialogs' settings: start folder, name box, file type and default extension.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workbench/sql_workbench.h"

namespace {

using pdx::workbench::SqlFileDialog;

TEST(SqlDialogs, StartFolderDropsOneTrailingSlashAndMustExist) {
    pdxtest::TempDir dir("dialogs");
    const std::string folder = dir.path().string();
    struct Case {
        std::string sqlFileDir;
        std::string start;
    };
    // One trailing slash is dropped, but "/" stays, since dropping its slash would leave no path.
    // A folder that does not exist gives an empty start folder, with or without the slash.
    const Case cases[] = {
        {folder, folder},          {folder + "/", folder},     {"/", "/"},
        {folder + "/missing", ""}, {folder + "/missing/", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pdx::workbench::dialogStartFolder(c.sqlFileDir), c.start) << c.sqlFileDir;
}

TEST(SqlDialogs, ChosenFileGivesItsFolderWithTheSlash) {
    EXPECT_EQ(pdx::workbench::folderOfChosenFile("/home/u/sql/q.SQL"), "/home/u/sql/");
    EXPECT_EQ(pdx::workbench::folderOfChosenFile("/q.SQL"), "/");
    // Without a slash there is no folder part, so the result is empty.
    EXPECT_EQ(pdx::workbench::folderOfChosenFile("q.SQL"), "");
}

TEST(SqlDialogs, EachDialogRemembersTheLastPathChosenInIt) {
    pdxtest::TempDir dir("dialogs");
    // Two separate objects: what is chosen in one must not show up in the other.
    SqlFileDialog open(SqlFileDialog::Kind::Open), save(SqlFileDialog::Kind::Save);
    auto first = open.setup(dir.path().string());
    EXPECT_EQ(first.startFolder, dir.path().string());
    EXPECT_EQ(first.fileName, "");
    EXPECT_EQ(first.filterName, "SQLファイル (*.SQL)");
    EXPECT_EQ(first.pattern, "*.SQL;");
    EXPECT_EQ(first.defaultSuffix, "");
    EXPECT_FALSE(first.confirmOverwrite);

    const std::string chosen = (dir / "q.SQL").string();
    const std::string sqlFileDir = open.chosen(chosen);
    // chosen() does two things: it remembers the path for the next setup() and returns the folder,
    // with its slash, for the caller to keep.
    EXPECT_EQ(sqlFileDir, dir.path().string() + "/");
    // The name box gets the full path, not just "q.SQL".
    EXPECT_EQ(open.setup(sqlFileDir).fileName, chosen);
    EXPECT_EQ(open.setup(sqlFileDir).startFolder, dir.path().string());
    auto saving = save.setup(sqlFileDir);
    // The save dialog starts in the folder passed to it, but its name box is empty because nothing
    // was chosen in it yet.
    EXPECT_EQ(saving.fileName, "");
    EXPECT_EQ(saving.startFolder, dir.path().string());
    EXPECT_EQ(saving.defaultSuffix, "SQL");
    EXPECT_FALSE(saving.confirmOverwrite);
}

}  // namespace
