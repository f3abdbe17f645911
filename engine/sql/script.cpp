#include "engine/sql/script.h"

#include <algorithm>

#include "engine/jet/dialect/tokens.h"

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
    close();
    return out;
}

ScriptStatement statementAt(std::string_view script, std::size_t at) {
    const auto all = splitScript(script);
    const ScriptStatement* best = nullptr;
    for (const auto& s : all)
        if (s.offset <= at || !best) best = &s;
    return best ? *best : ScriptStatement{{}, 0, 0};
}

}  // namespace pdx::sql
