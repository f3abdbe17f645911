#include "application.h"

#include "app/error_box.h"

namespace pdx::app {

Application::Application(int& argc, char** argv, widgets::Dialogs& dialogs)
    : QApplication(argc, argv), dialogs_(dialogs) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded(dialogs_, nullptr, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace pdx::app
