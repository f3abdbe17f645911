/*
 * Turns the remembered folder and file name into dialog settings, and a confirmed path back into a
 * folder: chosen keeps the path for the next setup and returns the folder in the form setup takes.
 */
#include "file_dialog_setup.h"

#include <filesystem>
#include <system_error>

namespace pdx::workbench {

std::string dialogStartFolder(const std::string& sqlFileDir) {
    std::string folder = sqlFileDir;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With an error code, a folder that cannot be examined counts as missing instead of throwing.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return {};
    return folder;
}

std::string folderOfChosenFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.sql" gives "/a/", which dialogStartFolder later cuts to "/a".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

SqlDialogSetup SqlFileDialog::setup(const std::string& sqlFileDir) const {
    SqlDialogSetup s;
    s.startFolder = dialogStartFolder(sqlFileDir);
    s.fileName = fileName_;
    s.filterName = "SQLファイル (*.SQL)";
    s.pattern = "*.SQL;";
    if (kind_ == Kind::Save) s.defaultSuffix = "SQL";
    return s;
}

std::string SqlFileDialog::chosen(const std::string& path) {
    fileName_ = path;
    return folderOfChosenFile(path);
}

}  // namespace pdx::workbench
