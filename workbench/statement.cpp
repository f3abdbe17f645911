/*
 * Cuts the editor's text into lines for the query, then takes one of three paths: script, open or
 * execSql. The SQL must be set before returnsRows is asked, since the answer concerns that
 * statement.
 */
#include "statement.h"

#include "engine/sql/script.h"

namespace pdx::workbench {

// "a\r\n\r\nb" gives "a", "", "b"; "a\r\n" gives only "a", because pos then equals the size and
// the loop ends.
std::vector<std::string> statementLines(std::string_view editorText) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < editorText.size()) {
        const size_t end = editorText.find("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(editorText.substr(pos));
            break;
        }
        lines.emplace_back(editorText.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

bool holdsSelectLetters(std::string_view text) {
    std::string upper(text);
    // Bytes outside a-z stay untouched, so UTF-8 Japanese text survives.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper.find("SELECT") != std::string::npos;
}

RunAs chooseRunAs(std::optional<bool> returnsRows, std::string_view editorText) {
    // An engine answer of false still counts as an answer; only an empty optional reaches the
    // letter test.
    const bool query = returnsRows ? *returnsRows : holdsSelectLetters(editorText);
    return query ? RunAs::Query : RunAs::Command;
}

std::string recordCountText(int64_t count) {
    return "   レコード数 : " + std::to_string(count);
}

std::string runStatement(pdx::db::DbQuery& query, std::string_view editorText) {
    query.close();
    query.setSql(statementLines(editorText));
    // A true result from execScript means there are rows to count.
    if (pdx::sql::splitScript(editorText).size() > 1)
        return query.execScript() ? recordCountText(query.recordCount()) : std::string();
    if (chooseRunAs(query.returnsRows(), editorText) == RunAs::Query) {
        query.open();
        return recordCountText(query.recordCount());
    }
    query.execSql();
    return {};
}

}  // namespace pdx::workbench
