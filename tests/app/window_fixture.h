#pragma once
// A window built as the program builds it, with scripted dialogs, over folders of its own:
// `root`/bin/pdxdesk is its executable, so its default folders are `root`/Data and `root`/SQL.
#include <QLabel>
#include <QPlainTextEdit>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "database/folder_fixture.h"
#include "scripted_dialogs.h"
#include "support/temp_dir.h"

namespace apptest {

inline QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest() : root_("window") {
        std::filesystem::create_directories(root_ / "bin");
        form_ = std::make_unique<pdx::app::TForm1>(dialogs_, qpath(root_ / "bin" / "pdxdesk"));
    }

    pdx::app::TForm1& form() { return *form_; }
    const std::filesystem::path& root() const { return root_.path(); }

    // Opens `folder` through the menu, as the user would pick it.
    void openFolder(const std::filesystem::path& folder) {
        dialogs_.folderAnswers.push_back(qpath(folder));
        form_->menuParadoxOpen->trigger();
    }

    QStringList tableList() const { return itemsOf(form_->ListView1); }
    QString panel(int i) const { return form_->statusPanel(i)->text(); }

    static QStringList itemsOf(QTreeWidget* list) {
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
        return names;
    }

    std::string reported(const std::filesystem::path& folder) const {
        return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder.string() +
               ";Extended Properties=\"Paradox 5.x;\"";
    }

    ScriptedDialogs dialogs_;
    pdxtest::TempDir root_;
    std::unique_ptr<pdx::app::TForm1> form_;
};

}  // namespace apptest
