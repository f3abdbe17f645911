// The tree of a statement's tokens and its text again (syntax_tree.h), and what each node is.
#include "engine/jet/dialect/syntax_tree.h"

#include <algorithm>
#include <iterator>

#include "engine/error.h"
#include "engine/jet/dialect/date_literal.h"
#include "engine/text/utf8.h"

namespace pdx::sql::jet {

// Folds ASCII letters only, whatever the locale, so the bytes of multibyte UTF-8 characters pass
// through unchanged.
std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// `word` must be given in capitals, since only the node's text is folded. A quoted name does not
// match, so [Select] is not taken for the keyword.
bool isWord(const Node& node, std::string_view word) {
    return !node.group && node.kind == TokenKind::Word && upper(node.text) == word;
}

bool isSymbol(const Node& node, std::string_view symbol) {
    return !node.group && node.kind == TokenKind::Symbol && node.text == symbol;
}

namespace {

// Words that begin or join clauses, so they can be neither an operand nor a function name.
bool isClauseWord(const Node& node) {
    // LEFT and RIGHT are not listed because they are Jet functions as well and must still pass
    // isCallee. END is not listed either, so isName accepts it; primaryStart therefore has to test
    // for END before it tests for a name.
    static constexpr std::string_view words[] = {
        "ALL",   "AND",      "AS",          "ASC",    "BETWEEN",   "BY",        "COLLATE", "CROSS", "DELETE",
        "DESC",  "DISTINCT", "DISTINCTROW", "ELSE",   "ESCAPE",    "EXCEPT",    "EXISTS",  "FROM",  "GLOB",
        "GROUP", "HAVING",   "IN",          "INNER",  "INSERT",    "INTERSECT", "INTO",    "IS",    "JOIN",
        "LIKE",  "LIMIT",    "MATCH",       "MOD",    "NATURAL",   "NOT",       "OFFSET",  "ON",    "OR",
        "ORDER", "OUTER",    "PERCENT",     "REGEXP", "RETURNING", "SELECT",    "SET",     "THEN",  "TOP",
        "UNION", "UPDATE",   "USING",       "VALUES", "WHEN",      "WHERE",     "WITH",    "CASE",  "TABLE"};
    if (node.group || node.kind != TokenKind::Word) return false;
    std::string word = upper(node.text);
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

bool isLiteral(const Node& node) {
    if (node.group) return false;
    return node.kind == TokenKind::Number || node.kind == TokenKind::String || node.kind == TokenKind::Parameter;
}

// A quoted name counts even when it spells a clause word.
bool isName(const Node& node) {
    if (node.group) return false;
    if (node.kind == TokenKind::QuotedName) return true;
    return node.kind == TokenKind::Word && !isClauseWord(node);
}

// Narrower than isName: a group after a quoted name is not taken for its argument list.
bool isCallee(const Node& node) {
    return !node.group && node.kind == TokenKind::Word && !isClauseWord(node);
}

bool isOperandEnd(const Node& node) {
    return node.group || isLiteral(node) || isName(node);
}

// A sign may open the right operand, so a Mod -b is still rewritten.
bool isOperandStart(const Node& node) {
    return isOperandEnd(node) || isWord(node, "CASE") || isSymbol(node, "-") || isSymbol(node, "+") ||
           isSymbol(node, "~");
}

namespace {

bool isSign(const Node& node) {
    return isSymbol(node, "-") || isSymbol(node, "+");
}

}  // namespace

// The operators SQLite binds tightest of all (but COLLATE), written before their operand.
bool isUnary(const Node& node) {
    return isSign(node) || isSymbol(node, "~");
}

// A group counts whatever its kind, which madeGroup does not set.
std::size_t nextSig(const Seq& seq, std::size_t i) {
    for (std::size_t j = i + 1; j < seq.size(); ++j)
        if (seq[j].group || (seq[j].kind != TokenKind::Space && seq[j].kind != TokenKind::Comment)) return j;
    return none;
}

// `i` may be seq.size(), which finds the last significant node of the level, as applyTop needs; 0
// gives none.
std::size_t prevSig(const Seq& seq, std::size_t i) {
    for (std::size_t j = i; j-- > 0;)
        if (seq[j].group || (seq[j].kind != TokenKind::Space && seq[j].kind != TokenKind::Comment)) return j;
    return none;
}

Node leaf(TokenKind kind, std::string text) {
    Node node;
    node.kind = kind;
    node.text = std::move(text);
    return node;
}

// Looks at direct kids only, so their own madeDepth must be up to date. That is why translateLevel
// refreshes each group after translating what is inside it.
std::size_t deepestMade(const Seq& kids) {
    std::size_t deepest = 0;
    for (const Node& kid : kids) deepest = std::max(deepest, kid.madeDepth);
    return deepest;
}

Node madeGroup(std::string open, Seq kids, std::string close) {
    Node node;
    node.group = true;
    node.made = true;
    // A chain of operators nests one call in the next (a + b + c is jet_add(jet_add(a, b), c));
    // the passes here and SQLite's parser recurse that deep.
    node.madeDepth = deepestMade(kids) + 1;
    // checkRewriteCount leaves + and - out of its count, so a long chain of them is stopped here:
    // a + b has depth 1, and each further term adds one.
    if (node.madeDepth > kMaxRewrites)
        throw SqlError("SQL 文の式の入れ子が深すぎます（演算子の連なりは " + std::to_string(kMaxRewrites) +
                       " 段まで）");
    node.text = std::move(open);
    node.kids = std::move(kids);
    node.close = std::move(close);
    return node;
}

// ---- building the tree, with the replacements that need no context ----

namespace {

// Turns a byte offset into a position counted in characters from 1, for use in error messages.
std::size_t characterPosition(std::string_view sql, std::size_t offset) {
    return text::characterCount(sql.substr(0, offset)) + 1;
}

}  // namespace

namespace {

// Strips the closing mark only when it is there; an unterminated name stays as typed.
std::string_view between(std::string_view text, char closeMark) {
    // The size test keeps a lone mark from serving as both the opening and the closing one. For an
    // unclosed date literal the empty result makes isoFromDateLiteral return nothing, and leafFor
    // then throws.
    if (text.size() < 2 || text.back() != closeMark) return {};
    return text.substr(1, text.size() - 2);
}

}  // namespace

namespace {

Node leafFor(const Token& token, std::string_view sql) {
    std::string_view text = token.text;
    switch (token.kind) {
        case TokenKind::Bracketed:
            // Without its closing mark the token leaves the switch and is copied as typed, under
            // its own kind.
            if (text.back() != ']') break;
            return leaf(TokenKind::QuotedName, quotedName(unquoted(text)));
        case TokenKind::Backquoted:
            if (text.size() < 2 || text.back() != '`') break;
            return leaf(TokenKind::QuotedName, quotedName(unquoted(text)));
        case TokenKind::DateLiteral:
            // The date becomes a String leaf, so isLiteral accepts it as an operand in the later
            // passes.
            if (auto iso = isoFromDateLiteral(between(text, '#'))) return leaf(TokenKind::String, "'" + *iso + "'");
            throw SqlError("日付リテラル " + std::string(text) + " が正しくありません（位置 " +
                           std::to_string(characterPosition(sql, token.offset)) + "）");
        default:
            break;
    }
    return leaf(token.kind, std::string(text));
}

}  // namespace

// `levels` holds the node lists still being filled, innermost last, and `opens` the groups waiting
// for their kids, so `levels` has one entry more than `opens`. For f(a), f goes to the outer list,
// ( opens a second list that takes a, and ) moves that list into the group, which then follows f
// in the outer one.
Seq buildTree(const std::vector<Token>& tokens, std::string_view sql) {
    std::vector<Seq> levels(1);
    std::vector<Node> opens;
    // The inner list must be popped before the group is pushed, so that levels.back() is the
    // parent's list.
    auto closeGroup = [&](std::string close) {
        Node group = std::move(opens.back());
        opens.pop_back();
        group.kids = std::move(levels.back());
        levels.pop_back();
        group.close = std::move(close);
        levels.back().push_back(std::move(group));
    };
    for (const Token& token : tokens) {
        if (token.kind == TokenKind::Symbol && token.text == "(") {
            // This cap also bounds how deep translateLevel and emit recurse into typed
            // parentheses.
            if (opens.size() == kMaxNesting)
                throw SqlError("SQL 文の括弧の入れ子が深すぎます（" + std::to_string(kMaxNesting) + " 段まで、位置 " +
                               std::to_string(characterPosition(sql, token.offset)) + "）");
            Node group = leaf(TokenKind::Symbol, "(");
            group.group = true;
            opens.push_back(std::move(group));
            levels.emplace_back();
        } else if (token.kind == TokenKind::Symbol && token.text == ")" && !opens.empty()) {
            closeGroup(")");
        } else {
            // A ) with no group open also lands here and stays a plain symbol, leaving SQLite to
            // object.
            levels.back().push_back(leafFor(token, sql));
        }
    }
    while (!opens.empty()) closeGroup("");
    // Groups still open at the end were closed with empty text, so no ) is added that the user did
    // not type, and only the outermost list is left.
    return std::move(levels.front());
}

namespace {

// A group's text is its opening, for a made group the call name and parenthesis, so the kids must
// come between it and `close`: "jet_mod(", then "a, b", then ")".
void emit(const Seq& seq, std::string& out) {
    for (const Node& node : seq) {
        out += node.text;
        if (!node.group) continue;
        emit(node.kids, out);
        out += node.close;
    }
}

}  // namespace

std::string emitted(const Seq& seq) {
    std::string out;
    emit(seq, out);
    return out;
}

}  // namespace pdx::sql::jet
