#include "error_box.h"

#include <QApplication>
#include <QFileInfo>

namespace pdx::app {

QString applicationTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    name.truncate(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    if (name.isEmpty()) return name;
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle() {
    return applicationTitle(QCoreApplication::applicationFilePath());
}

QString errorBoxText(const QString& message) {
    if (message.isEmpty()) return message;
    const uint last = message.right(2).toUcs4().last();
    // A Japanese message ends with its own full stop, ideographic or full-width.
    const bool endsWithFullStop = last == 0x3002 || last == 0xFF0E;
    return last > uint('.') && !endsWithFullStop ? message + '.' : message;
}

void showErrorBox(widgets::Dialogs& dialogs, QWidget* fallbackOwner, const QString& message) {
    QWidget* owner = QApplication::activeWindow();
    if (!owner) owner = fallbackOwner;
    try {
        dialogs.showError(owner, applicationTitle(), errorBoxText(message));
    } catch (...) {
        // Nothing is left to tell the user with; the window goes on.
    }
}

}  // namespace pdx::app
