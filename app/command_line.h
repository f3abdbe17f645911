#pragma once
// pdxdesk's command line: `pdxdesk [--reset] [FOLDER | TABLE.DB]`. --reset forgets what the
// window kept from earlier runs; the folder or table opens at start.
#include <QString>
#include <QStringList>

namespace pdx::app {

struct StartRequest {
    bool reset = false;
    QString path;   // empty: none given
    QString error;  // set for a command line pdxdesk does not take
};

// `arguments` without the program's name (Qt's own options already taken out).
StartRequest parseCommandLine(const QStringList& arguments);

extern const char* const kUsage;

}  // namespace pdx::app
