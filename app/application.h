#pragma once
// The application object: every event Qt delivers passes the default error box guard, so an
// exception thrown anywhere below an event (a control's own handling as much as a window
// handler) is shown and never crosses Qt's event loop.
#include <QApplication>
#include <QTranslator>

#include "widgets/dialogs.h"

namespace pdx::app {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv, widgets::Dialogs& dialogs);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    widgets::Dialogs& dialogs_;
    QTranslator qtTexts_;
};

}  // namespace pdx::app
