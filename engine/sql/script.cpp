/*
 * Cuts a script into statements at its semicolon tokens, picks the one that belongs to a byte
 * offset, and recognises transaction control statements by their leading words. Splitting and
 * recognising both walk the tokenizer's output, and the lookup by offset searches the split's
 * result. No state is kept between calls.
 */
#include "engine/sql/script.h"

#include <algorithm>

#include "engine/jet/dialect/tokens.h"
#include "engine/text/ascii.h"

namespace pdx::sql {
namespace {

int lineAt(std::string_view script, std::size_t offset) {
    return 1 + int(std::count(script.begin(), script.begin() + long(offset), '\n'));
}

}  // namespace

std::vector<ScriptStatement> splitScript(std::string_view script) {
    std::vector<ScriptStatement> out;
    std::size_t start = 0, end = 0;
    bool open = false;
    // With nothing open this adds nothing, so ";;" yields no empty statement.
    auto close = [&] {
        if (open) out.push_back({std::string(script.substr(start, end - start)), start, lineAt(script, start)});
        open = false;
    };
    for (const Token& t : tokenize(script)) {
        if (t.kind == TokenKind::Symbol && t.text == ";") {
            close();
            continue;
        }
        if (t.kind == TokenKind::Space || (t.kind == TokenKind::Comment && !open)) continue;
        if (!open) start = t.offset;
        open = true;
        // A comment after the last token stays out unless more of the statement follows it.
        if (t.kind != TokenKind::Comment) end = t.offset + t.text.size();
    }
    // The last statement may lack its ";".
    close();
    return out;
}

ScriptStatement statementAt(std::string_view script, std::size_t at) {
    const auto all = splitScript(script);
    const ScriptStatement* best = nullptr;
    // The last statement starting at or before `at` wins: in "a; b", offset 2 picks "a" and 3
    // picks "b". An offset ahead of the first statement picks that first one.
    for (const auto& s : all)
        if (s.offset <= at || !best) best = &s;
    return best ? *best : ScriptStatement{{}, 0, 0};
}

TransactionStatement transactionStatement(std::string_view sql) {
    using Verb = TransactionStatement::Verb;
    std::vector<std::string> words;  // upper case, names as they are
    std::vector<std::string> texts;
    for (const Token& t : tokenize(sql)) {
        if (!isSignificant(t)) continue;
        if (t.kind == TokenKind::Symbol && t.text == ";") continue;
        // A token that is not a bare word leaves an empty entry, so a quoted "BEGIN" matches no
        // keyword, while `texts` still holds it as a possible name.
        words.push_back(t.kind == TokenKind::Word ? text::asciiUpper(std::string(t.text)) : std::string());
        texts.push_back(t.kind == TokenKind::Word ? std::string(t.text) : unquoted(t.text));
    }
    size_t i = 0;
    // Moves past the current word only on a match, so optional words are skipped by ignoring the
    // result.
    auto next = [&](std::initializer_list<const char*> any) {
        for (const char* w : any)
            if (i < words.size() && words[i] == w) return ++i, true;
        return false;
    };
    auto nameAtEnd = [&](Verb verb) {
        // Exactly one token must remain, the name.
        if (i + 1 != words.size()) return TransactionStatement{};
        return TransactionStatement{verb, texts[i]};
    };
    auto alone = [&](Verb verb) { return i == words.size() ? TransactionStatement{verb, {}} : TransactionStatement{}; };
    if (next({"BEGIN"})) {
        next({"DEFERRED", "IMMEDIATE", "EXCLUSIVE"});
        next({"TRANSACTION", "WORK"});
        return alone(Verb::Begin);
    }
    if (next({"COMMIT", "END"})) {
        next({"TRANSACTION", "WORK"});
        return alone(Verb::Commit);
    }
    if (next({"ROLLBACK"})) {
        next({"TRANSACTION", "WORK"});
        if (!next({"TO"})) return alone(Verb::Rollback);
        next({"SAVEPOINT"});
        return nameAtEnd(Verb::RollbackTo);
    }
    if (next({"SAVEPOINT"})) return nameAtEnd(Verb::Savepoint);
    if (next({"RELEASE"})) {
        next({"SAVEPOINT"});
        return nameAtEnd(Verb::Release);
    }
    return {};
}

}  // namespace pdx::sql
