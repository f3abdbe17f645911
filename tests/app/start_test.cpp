// The program itself, started without a display: one line on standard error and status 1,
// at once.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

QProcessEnvironment withoutDisplay(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    return env;
}

TEST(Start, WithoutADisplaySaysSoInOneLineAndFails) {
    // No display at all, and one that names a server nobody runs.
    for (const QString& display : {QString(), QString(":97531")}) {
        QProcess pdxdesk;
        pdxdesk.setProcessEnvironment(withoutDisplay(display));
        pdxdesk.start(PDX_BIN_DIR "/pdxdesk", {});
        ASSERT_TRUE(pdxdesk.waitForFinished(20000)) << "pdxdesk did not end";
        EXPECT_EQ(pdxdesk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pdxdesk.exitCode(), 1);
        const QString err = QString::fromUtf8(pdxdesk.readAllStandardError());
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("pdxdesk: ")) << err.toStdString();
        EXPECT_TRUE(pdxdesk.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
