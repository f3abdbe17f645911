#pragma once
// Running the editor's statement through the query: its lines, whether it is run as a query or
// as a command, and the record-count text for the status bar.
//
// The engine decides query or command: the prepared statement either gives rows or it does not,
// and that is known before anything runs. Deciding by the letters SELECT in the text instead
// would open a command such as `update T set Selected = 1` as a query: the engine carries it
// out and only then reports that it returned no rows. The letter test stays for the statements
// the engine has nothing to say about (an empty text, parameter references); each of those is
// refused by the engine before anything runs, whichever way it goes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/db_query.h"

namespace pdx::workbench {

// The lines of the user's text (CR LF breaks; see editor_text.h) as the query's SQL takes
// them: split at each CR LF, a final empty line not carried, so an empty text has no lines.
std::vector<std::string> statementLines(std::string_view editorText);

// The text, with the ASCII letters in capitals, holds "SELECT" anywhere.
bool holdsSelectLetters(std::string_view text);

enum class RunAs { Query, Command };

// The engine's answer where it has one (DbQuery::returnsRows), else the letter test.
RunAs chooseRunAs(std::optional<bool> returnsRows, std::string_view editorText);

// "   レコード数 : N", the text status panel 1 shows for N rows.
std::string recordCountText(int64_t count);

// Closes the query, gives it the statement's lines and runs it as the engine says: opened as
// a query (the text for panel 1 is returned) or carried out as a command (an empty text is
// returned). A text of several statements runs as a script (Connection::runScript), opened on
// the rows of its last statement when that is a query. Errors pass unchanged, with the query
// closed.
std::string runStatement(pdx::db::DbQuery& query, std::string_view editorText);

}  // namespace pdx::workbench
