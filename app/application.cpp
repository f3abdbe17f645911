#include "application.h"

#include <QLibraryInfo>
#include <QLocale>

#include "app/error_box.h"

namespace pdx::app {

Application::Application(int& argc, char** argv, widgets::Dialogs& dialogs)
    : QApplication(argc, argv), dialogs_(dialogs) {
    // The texts Qt's own dialogs and buttons show are Japanese like the rest of the program,
    // whatever the user's locale; without the translations installed they stay in English.
    if (qtTexts_.load(QLocale(QLocale::Japanese, QLocale::Japan), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtTexts_);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded(dialogs_, nullptr, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace pdx::app
