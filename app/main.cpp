// pdxdesk: one window over a folder of Paradox tables. It takes no arguments.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/main_window.h"
#include "widgets/qt_dialogs.h"

namespace {

// Qt ends the process with several lines and an abort when it finds no display; say it in one.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;
    std::fputs("pdxdesk: 画面に接続できません（DISPLAY の X サーバーが見つかりません）\n", stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The window is laid out in screen pixels; Qt must not scale it to the screen's density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    pdx::widgets::QtDialogs dialogs;
    QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    pdx::app::Application app(argc, argv, dialogs);
    qInstallMessageHandler(previous);

    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    pdx::app::TForm1 form(dialogs, executable);
    form.show();
    return app.exec();
}
