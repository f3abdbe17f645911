#include "default_folders.h"

namespace pdx::app {
namespace {

// Everything before the last '/', keeping the '/' only when it is the root.
QString directoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Everything up to and including the last '/'.
QString parentPrefixOf(const QString& directory) {
    return directory.left(directory.lastIndexOf('/') + 1);
}

}  // namespace

DefaultFolders defaultFolders(const QString& executablePath) {
    const QString prefix = parentPrefixOf(directoryOf(executablePath));
    return {prefix + "Data", prefix + "SQL"};
}

}  // namespace pdx::app
