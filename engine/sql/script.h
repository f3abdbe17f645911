#pragma once
// A script of several SQL statements, split where a ";" ends one. The split follows the engine's
// tokenizer, so a ";" inside a string, a quoted or [bracketed] name or a comment ends nothing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pdx::sql {

struct ScriptStatement {
    std::string text;    // from its first token to its last, as typed (comments inside kept)
    std::size_t offset;  // byte offset of its first token in the script
    int line;            // line of its first token, from 1
};

// The statements of `script` in order; stretches holding only spaces, comments and ";" give none.
std::vector<ScriptStatement> splitScript(std::string_view script);

// The statement of `script` that the byte offset `at` lies in or ends just before (a cursor
// after its ";" or on blank space after it still picks it); nullopt-like empty text when the
// script holds none there.
ScriptStatement statementAt(std::string_view script, std::size_t at);

// A statement that begins, ends or marks a transaction, and the savepoint it names.
struct TransactionStatement {
    enum class Verb { None, Begin, Commit, Rollback, Savepoint, Release, RollbackTo };
    Verb verb = Verb::None;
    std::string name;
};
// BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE] [TRANSACTION|WORK], COMMIT or END [TRANSACTION|WORK],
// ROLLBACK [TRANSACTION|WORK], SAVEPOINT name, RELEASE [SAVEPOINT] name and ROLLBACK
// [TRANSACTION] TO [SAVEPOINT] name, in any case; Verb::None for any other statement.
TransactionStatement transactionStatement(std::string_view sql);

}  // namespace pdx::sql
