/*
 * Builds the one-line Japanese message for a database's refusal: table and step, the database's
 * words flattened by oneLine, then the shortened statement. refusal only returns the error;
 * throwing it is left to the caller.
 */
#include "target.h"

namespace pdxexport {
namespace {

// Statements longer than this are cut in the message: a CREATE TABLE of many columns would
// bury the reason.
constexpr size_t kStatementShown = 240;

}  // namespace

std::string oneLine(std::string_view why) {
    std::string line;
    bool gap = false;
    for (char c : why) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // The space is written only before the next visible character, so blanks at either end
            // vanish: "\n a \n\t b " gives "a b".
            gap = !line.empty();
            continue;
        }
        if (gap) line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

TargetError refusal(std::string_view system, const std::string& table, std::string_view step,
                    std::string_view statement, std::string_view why) {
    std::string message = table.empty() ? std::string() : "表「" + table + "」の";
    message.append(step).append("で ").append(system).append(" がエラーを返しました: ");
    const std::string words = oneLine(why);
    // Also covers a `why` of nothing but blanks, which oneLine turns into an empty string.
    message += words.empty() ? "（理由は示されませんでした）" : words;
    if (!statement.empty()) {
        std::string shown = cutUtf8(std::string(statement), kStatementShown);
        if (shown.size() < statement.size()) shown += "…";
        message += "（文: " + shown + "）";
    }
    return TargetError(message);
}

}  // namespace pdxexport
