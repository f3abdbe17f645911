#pragma once
// The two folders the window starts with: "Data" and "SQL" beside the folder that holds the
// executable. /opt/tool/bin/pdxdesk gives /opt/tool/Data and /opt/tool/SQL; an executable in
// the root, /pdxdesk, gives /Data and /SQL. The folders need not exist; nothing creates them.
#include <QString>

namespace pdx::app {

struct DefaultFolders {
    QString data;
    QString sql;
};

// From the executable's full path, its links already resolved.
DefaultFolders defaultFolders(const QString& executablePath);

}  // namespace pdx::app
