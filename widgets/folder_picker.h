#pragma once
// The folder picker: a tree of the file system that shows folders only, with an instruction
// above it and OK and Cancel below. A path field above the tree shows the selected folder and
// takes a typed one (Return selects it in the tree); beside the tree, shortcuts lead to the
// home folder and the folders given (the recent ones). There is no button for making a folder;
// nothing in the tree can be renamed, moved or deleted. Like every dialog with an owner it
// opens centred on the owner's window.
#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeView;
class QDialogButtonBox;

namespace pdx::widgets {

class FolderPicker : public QDialog {
    Q_OBJECT
public:
    // A non-empty `start` that names an existing folder is selected and expanded.
    FolderPicker(QWidget* owner, const QString& instruction, const QString& start, const QStringList& recent = {});

    // The folder the path field names (the tree's selected one, or one typed); empty while it
    // names none.
    QString selectedFolder() const;
    void selectFolder(const QString& folder);

    QTreeView* tree() const { return tree_; }
    QLineEdit* pathField() const { return path_; }
    QListWidget* shortcuts() const { return shortcuts_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepSelectedInView();
    void updateOk();

    QFileSystemModel* model_;
    QLabel* instruction_;
    QLineEdit* path_;
    QListWidget* shortcuts_;
    QTreeView* tree_;
    QDialogButtonBox* buttons_;
    bool following_ = true;  // keep the selected folder in view while rows load
};

}  // namespace pdx::widgets
