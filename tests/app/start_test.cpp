// The program itself, started where it cannot show its window: one line on standard error
// that says why, and status 1, at once.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct Case {
    const char* display;   // empty: none
    const char* platform;  // empty: Qt's choice
    const char* said;      // what the line says after "pdxdesk: "
};

QProcessEnvironment environmentOf(const Case& c) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (*c.display) env.insert("DISPLAY", c.display);
    if (*c.platform) env.insert("QT_QPA_PLATFORM", c.platform);
    return env;
}

TEST(Start, WithoutADisplaySaysSoInOneLineAndFails) {
    const Case cases[] = {
        {"", "", "画面に接続できません"},        // no display at all
        {":97531", "", "画面に接続できません"},  // one that names a server nobody runs
        {"", "nosuch", "画面を開けません: Could not find the Qt platform plugin \"nosuch\""},
    };
    for (const Case& c : cases) {
        QProcess pdxdesk;
        pdxdesk.setProcessEnvironment(environmentOf(c));
        pdxdesk.start(PDX_BIN_DIR "/pdxdesk", {});
        ASSERT_TRUE(pdxdesk.waitForFinished(20000)) << "pdxdesk did not end";
        EXPECT_EQ(pdxdesk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pdxdesk.exitCode(), 1);
        const QString err = QString::fromUtf8(pdxdesk.readAllStandardError());
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QString("pdxdesk: ") + QString::fromUtf8(c.said))) << err.toStdString();
        EXPECT_TRUE(pdxdesk.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
