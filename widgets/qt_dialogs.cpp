/*
 * Asks the user through modal Qt dialogs and turns the way each was closed into a plain answer: a
 * path or nothing, a yes or no, or a SaveChoice. Opening and saving share runFileDialog(), which
 * takes its file types from nameFilterOf(); folders go through FolderPicker, which is given the
 * recent folders kept in recent_. The calls return only once the dialog is closed.
 */
#include "qt_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "widgets/folder_picker.h"

namespace pdx::widgets {
namespace {

std::optional<QString> runFileDialog(QWidget* owner, const FileDialogRequest& request, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    // Opening accepts only a file that exists; saving must also take a new name.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before replacing a file unless told not to.
    if (mode == QFileDialog::AcceptSave && !request.confirmReplace) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.startFolder.isEmpty()) dialog.setDirectory(request.startFolder);
    dialog.setNameFilter(nameFilterOf(request));
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

}  // namespace

// Drops any parentheses from the shown name first, since Qt reads what stands in them as the
// patterns. "Text (*.txt)" with "*.txt;*.csv" gives "Text (*.txt *.csv)"; without patterns the
// bare name is returned.
QString nameFilterOf(const FileDialogRequest& request) {
    QString name = request.filterName;
    const qsizetype open = name.indexOf('(');
    if (open >= 0) name = name.left(open).trimmed();
    const QStringList patterns = request.pattern.split(';', Qt::SkipEmptyParts);
    if (patterns.isEmpty()) return name;
    return name + " (" + patterns.join(' ') + ")";
}

// An accepted dialog with an empty folder counts as cancelled, so a returned path is not empty.
std::optional<QString> QtDialogs::chooseFolder(QWidget* owner, const QString& instruction, const QString& start) {
    FolderPicker picker(owner, instruction, start, recent_);
    if (picker.exec() != QDialog::Accepted || picker.selectedFolder().isEmpty()) return std::nullopt;
    return picker.selectedFolder();
}

std::optional<QString> QtDialogs::chooseOpenFile(QWidget* owner, const FileDialogRequest& request) {
    return runFileDialog(owner, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::chooseSaveFile(QWidget* owner, const FileDialogRequest& request) {
    return runFileDialog(owner, request, QFileDialog::AcceptSave);
}

void QtDialogs::showError(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

// Escape and closing the window give Cancel too, as Qt takes that button for the escape button.
bool QtDialogs::confirm(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
    return box.exec() != QMessageBox::Cancel;
}

SaveChoice QtDialogs::askToSave(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("破棄"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    // With buttons of its own the box is judged by the button clicked, not by what exec() returns.
    // Whatever is neither save nor discard ends as Cancel, so nothing is discarded without being
    // chosen.
    if (box.clickedButton() == save) return SaveChoice::Save;
    if (box.clickedButton() == discard) return SaveChoice::Discard;
    return SaveChoice::Cancel;
}

}  // namespace pdx::widgets
