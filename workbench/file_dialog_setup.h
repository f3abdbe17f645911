#pragma once
// The SQL open and save dialogs (OpenDialog1, SaveDialog1): what each is shown with, and the
// folder and name it remembers. Paths are POSIX paths: '/' separates, "/" is the root.
#include <string>

namespace pdx::workbench {

struct SqlDialogSetup {
    std::string startFolder;    // empty: the dialog's own choice
    std::string fileName;       // put in the name box
    std::string filterName;     // the one file type as shown
    std::string pattern;        // its pattern; it matches .sql in any case
    std::string defaultSuffix;  // added to a name typed without one; empty on open
    bool confirmOverwrite = false;
};

// The folder a dialog starts in for `sqlFileDir`: one trailing '/' removed unless that leaves
// nothing (the root stays "/"), and empty when there is no such folder.
std::string dialogStartFolder(const std::string& sqlFileDir);

// The folder of a chosen file as SQLFileDir holds it: the path up to and including its last
// '/'; empty when it has none.
std::string folderOfChosenFile(const std::string& path);

class SqlFileDialog {
public:
    enum class Kind { Open, Save };
    explicit SqlFileDialog(Kind kind) : kind_(kind) {}

    // The settings for showing the dialog now, starting from `sqlFileDir`.
    SqlDialogSetup setup(const std::string& sqlFileDir) const;
    // The user confirmed `path`: it goes into the name box next time. Returns the new
    // SQLFileDir.
    std::string chosen(const std::string& path);
    // The full path last chosen in this dialog; empty at first.
    const std::string& fileName() const { return fileName_; }

private:
    Kind kind_;
    std::string fileName_;
};

}  // namespace pdx::workbench
