// Test main for the window's tests: the program's own application object, whose every event
// passes the default error box guard, on the offscreen platform unless the caller chose
// another. Errors it shows go to applicationDialogs().
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "app/application.h"
#include "application_dialogs.h"

namespace apptest {

ScriptedDialogs& applicationDialogs() {
    static ScriptedDialogs dialogs;
    return dialogs;
}

}  // namespace apptest

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    pdx::app::Application app(argc, argv, apptest::applicationDialogs());
    // Whatever asks for the user's folders gets test folders: no test reads or writes the
    // user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
