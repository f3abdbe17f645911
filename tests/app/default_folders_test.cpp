// The default folders beside the executable's folder.
#include <gtest/gtest.h>

#include "app/default_folders.h"

namespace {

// One executable path and the two folders expected from it, all in UTF-8.
struct Case {
    const char* executable;
    const char* data;
    const char* sql;
};

// Two steps up from the executable give the base: /opt/tool/bin/pdxdesk leads to /opt/tool. The
// root has no parent, so /pdxdesk ends at the same base as /bin/pdxdesk.
TEST(DefaultFolders, AreSiblingsOfTheExecutablesFolder) {
    const Case cases[] = {
        {"/opt/tool/bin/pdxdesk", "/opt/tool/Data", "/opt/tool/SQL"},
        {"/home/ann/Apps/Tool/bin/viewer", "/home/ann/Apps/Tool/Data", "/home/ann/Apps/Tool/SQL"},
        {"/pdxdesk", "/Data", "/SQL"},      // in the root
        {"/bin/pdxdesk", "/Data", "/SQL"},  // one below the root
        {"/opt/my tool/bin/pdx.desk", "/opt/my tool/Data", "/opt/my tool/SQL"},
        {"/opt/ツール/bin/pdxdesk", "/opt/ツール/Data", "/opt/ツール/SQL"},
    };
    for (const Case& c : cases) {
        const pdx::app::DefaultFolders folders = pdx::app::defaultFolders(QString::fromUtf8(c.executable));
        EXPECT_EQ(folders.data, QString::fromUtf8(c.data)) << c.executable;
        EXPECT_EQ(folders.sql, QString::fromUtf8(c.sql)) << c.executable;
    }
}

}  // namespace
