// pdxdesk: one window over a folder of Paradox tables: `pdxdesk [--reset] [FOLDER | TABLE.DB]`.
#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "widgets/qt_dialogs.h"

namespace {

bool noDisplay = false;  // Qt said it could not reach the display
QString firstComplaint;  // Qt's first warning, which names the cause better than its last words

// Qt ends the process with several lines and an abort when it cannot show a window; say why in
// one line and end with status 1.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.contains("could not connect to display", Qt::CaseInsensitive)) noDisplay = true;
    if (type == QtWarningMsg && firstComplaint.isEmpty()) firstComplaint = message.section('\n', 0, 0).trimmed();
    if (type != QtFatalMsg) return;
    if (noDisplay) {
        std::fputs("pdxdesk: 画面に接続できません（DISPLAY の X サーバーが見つかりません）\n", stderr);
    } else {
        const QString reason = firstComplaint.isEmpty() ? message.section('\n', 0, 0).trimmed() : firstComplaint;
        std::fprintf(stderr, "pdxdesk: 画面を開けません: %s\n", reason.toLocal8Bit().constData());
    }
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

    const pdx::app::StartRequest start = pdx::app::parseCommandLine(app.arguments().mid(1));
    if (!start.error.isEmpty()) {
        std::fprintf(stderr, "%s\n%s", start.error.toLocal8Bit().constData(), pdx::app::kUsage);
        return 2;
    }
    pdx::app::WindowMemory memory(pdx::app::WindowMemory::userFile());
    if (start.reset) memory.clear();

    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    pdx::app::TForm1 form(dialogs, executable);
    form.setMemory(&memory);
    form.show();
    if (!start.path.isEmpty()) pdx::app::guarded(dialogs, &form, [&] { form.openAtStart(start.path); });
    return app.exec();
}
