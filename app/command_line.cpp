/*
 * Sorts the arguments in one pass into the reset flag and a single path, stopping at the first one
 * it cannot take.
 */
#include "command_line.h"

namespace pdx::app {

const char* const kUsage = "使い方: pdxdesk [--reset] [フォルダー | テーブル.DB]\n";

StartRequest parseCommandLine(const QStringList& arguments) {
    StartRequest request;
    bool options = true;
    for (const QString& arg : arguments) {
        // After "--" even a leading dash makes a path: `-- --reset` yields the path "--reset" and
        // leaves reset false.
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--reset") {
            request.reset = true;
        } else if (options && arg.startsWith('-') && arg != "-") {
            // An earlier --reset has already set `reset`, so callers must check `error` before
            // acting on the other fields.
            request.error = QStringLiteral("pdxdesk: 知らないオプションです: %1").arg(arg);
            return request;
        } else if (!request.path.isEmpty()) {
            request.error = QStringLiteral("pdxdesk: フォルダーかテーブルは一つだけ指定できます: %1").arg(arg);
            return request;
        } else {
            request.path = arg;
        }
    }
    return request;
}

}  // namespace pdx::app
