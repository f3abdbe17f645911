#pragma once
// The dialogs of the running program on Qt: the folder picker, Qt's own file dialogs (not the
// desktop's, so that they behave alike everywhere) and message boxes.
#include "widgets/dialogs.h"

namespace pdx::widgets {

class QtDialogs : public Dialogs {
public:
    std::optional<QString> chooseFolder(QWidget* owner, const QString& instruction, const QString& start) override;
    void setRecentFolders(const QStringList& folders) override { recent_ = folders; }
    std::optional<QString> chooseOpenFile(QWidget* owner, const FileDialogRequest& request) override;
    std::optional<QString> chooseSaveFile(QWidget* owner, const FileDialogRequest& request) override;
    void showError(QWidget* owner, const QString& caption, const QString& text) override;
    bool confirm(QWidget* owner, const QString& caption, const QString& text) override;
    SaveChoice askToSave(QWidget* owner, const QString& caption, const QString& text) override;

private:
    QStringList recent_;
};

// The file type as Qt's file dialog takes it: the shown name with the request's patterns in
// parentheses; "SQLファイル (*.SQL)" with "*.SQL;" gives "SQLファイル (*.SQL)".
QString nameFilterOf(const FileDialogRequest& request);

}  // namespace pdx::widgets
