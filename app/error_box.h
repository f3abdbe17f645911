#pragma once
// The default error box: every event handler of the window runs inside guarded(), which shows
// an error that escapes it in a message box with an error icon and an OK button, owned by the
// active window and captioned with the application's title. The window then goes on; no
// exception reaches Qt's event loop.
#include <QString>
#include <QWidget>
#include <exception>

#include "engine/error.h"
#include "widgets/dialogs.h"

namespace pdx::app {

// The executable's file name without its folder and without anything from its first '.' on,
// its first character kept and the rest in lower case: /usr/bin/PdxDesk.bin gives "Pdxdesk".
QString applicationTitle(const QString& executablePath);
// The title of this process's executable.
QString applicationTitle();

// The message with a full stop added when its last character's code is above that of '.' and
// it is no full stop itself (「。」, 「．」).
QString errorBoxText(const QString& message);

void showErrorBox(widgets::Dialogs& dialogs, QWidget* fallbackOwner, const QString& message);

// Runs `handler`; an exception that leaves it is shown in the error box: the project's errors
// with their kind, anything else from a library (std::bad_alloc ...) with its own words.
template <class Handler>
void guarded(widgets::Dialogs& dialogs, QWidget* fallbackOwner, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        showErrorBox(dialogs, fallbackOwner, QString::fromStdString(pdx::messageOf(e)));
    } catch (...) {
        showErrorBox(dialogs, fallbackOwner, QStringLiteral("原因不明のエラーが発生しました"));
    }
}

}  // namespace pdx::app
