#pragma once
// Every dialog and message box the window and its controls show goes through this interface.
// The window gets one at construction; the program passes the Qt dialogs, tests pass scripted
// answers and read what was asked.
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace pdx::widgets {

struct FileDialogRequest {
    QString startFolder;    // empty: the dialog's own choice
    QString fileName;       // put in the name box
    QString filterName;     // the one file type as shown, "SQLファイル (*.SQL)"
    QString pattern;        // its pattern, "*.SQL;"
    QString defaultSuffix;  // added to a name typed without one; empty on open
    bool confirmReplace = false;  // a save asks before it replaces a file that is there
};

// The answers to a question about a row with unsaved changes.
enum class SaveChoice { Save, Discard, Cancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The chosen folder, or nullopt when the user cancels. A non-empty `start` is selected and
    // expanded when the dialog opens.
    virtual std::optional<QString> chooseFolder(QWidget* owner, const QString& instruction, const QString& start) = 0;
    // The folders the folder picker offers as shortcuts besides the home folder, latest first.
    virtual void setRecentFolders(const QStringList& folders) { (void)folders; }
    // The chosen file's full path, or nullopt when the user cancels.
    virtual std::optional<QString> chooseOpenFile(QWidget* owner, const FileDialogRequest& request) = 0;
    virtual std::optional<QString> chooseSaveFile(QWidget* owner, const FileDialogRequest& request) = 0;
    // A message box with an error icon and an OK button.
    virtual void showError(QWidget* owner, const QString& caption, const QString& text) = 0;
    // A question with OK and Cancel; true for any answer but Cancel.
    virtual bool confirm(QWidget* owner, const QString& caption, const QString& text) = 0;
    // A question with 「保存」, 「破棄」 and 「キャンセル」; closing the box answers Cancel.
    virtual SaveChoice askToSave(QWidget* owner, const QString& caption, const QString& text) = 0;
};

}  // namespace pdx::widgets
