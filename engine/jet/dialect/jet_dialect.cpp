#include "engine/jet/dialect/jet_dialect.h"

#include "engine/error.h"
#include "engine/jet/dialect/date_literal.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/text/utf8.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace pdx::sql {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The passes below recurse into groups, so the depth of the tree is bounded: parentheses by
// kMaxNesting, and the groups the rewrites make (each &, \ or Mod wraps its left operand, a
// chain of them nests) by kMaxRewrites. Far beyond any statement typed by hand, and far below
// what the stack holds.
constexpr std::size_t kMaxNesting = 256;
constexpr std::size_t kMaxRewrites = 1000;

// A token, or a parenthesised group with its contents, so that every pass can work on
// one nesting level at a time.
struct Node {
    TokenKind kind = TokenKind::Symbol;
    std::string text;  // a leaf's text, or a group's opening text
    std::vector<Node> kids;
    std::string close;
    bool group = false;
    bool made = false;  // written by the translation rather than typed
    // How deep the groups the translation wrote are nested inside this group (0 for a leaf).
    std::size_t madeDepth = 0;
};

using Seq = std::vector<Node>;

std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool isWord(const Node& node, std::string_view word) {
    return !node.group && node.kind == TokenKind::Word && upper(node.text) == word;
}

bool isSymbol(const Node& node, std::string_view symbol) {
    return !node.group && node.kind == TokenKind::Symbol && node.text == symbol;
}

// Words that begin or join clauses, so they can be neither an operand nor a function name.
bool isClauseWord(const Node& node) {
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

bool isLiteral(const Node& node) {
    if (node.group) return false;
    return node.kind == TokenKind::Number || node.kind == TokenKind::String || node.kind == TokenKind::Parameter;
}

bool isName(const Node& node) {
    if (node.group) return false;
    if (node.kind == TokenKind::QuotedName) return true;
    return node.kind == TokenKind::Word && !isClauseWord(node);
}

bool isCallee(const Node& node) {
    return !node.group && node.kind == TokenKind::Word && !isClauseWord(node);
}

bool isOperandEnd(const Node& node) {
    return node.group || isLiteral(node) || isName(node);
}

bool isOperandStart(const Node& node) {
    return isOperandEnd(node) || isWord(node, "CASE") || isSymbol(node, "-") || isSymbol(node, "+") ||
           isSymbol(node, "~");
}

bool isSign(const Node& node) {
    return isSymbol(node, "-") || isSymbol(node, "+");
}

// The operators SQLite binds tightest of all (but COLLATE), written before their operand.
bool isUnary(const Node& node) {
    return isSign(node) || isSymbol(node, "~");
}

std::size_t nextSig(const Seq& seq, std::size_t i) {
    for (std::size_t j = i + 1; j < seq.size(); ++j)
        if (seq[j].group || (seq[j].kind != TokenKind::Space && seq[j].kind != TokenKind::Comment)) return j;
    return none;
}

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
    if (node.madeDepth > kMaxRewrites)
        throw SqlError("SQL 文の式の入れ子が深すぎます（演算子の連なりは " + std::to_string(kMaxRewrites) +
                       " 段まで）");
    node.text = std::move(open);
    node.kids = std::move(kids);
    node.close = std::move(close);
    return node;
}

// ---- building the tree, with the replacements that need no context ----

std::size_t characterPosition(std::string_view sql, std::size_t offset) {
    return text::characterCount(sql.substr(0, offset)) + 1;
}

// Strips the closing mark only when it is there; an unterminated name stays as typed.
std::string_view between(std::string_view text, char closeMark) {
    if (text.size() < 2 || text.back() != closeMark) return {};
    return text.substr(1, text.size() - 2);
}

Node leafFor(const Token& token, std::string_view sql) {
    std::string_view text = token.text;
    switch (token.kind) {
        case TokenKind::Bracketed:
            if (text.back() != ']') break;
            return leaf(TokenKind::QuotedName, quotedName(unquoted(text)));
        case TokenKind::Backquoted:
            if (text.size() < 2 || text.back() != '`') break;
            return leaf(TokenKind::QuotedName, quotedName(unquoted(text)));
        case TokenKind::DateLiteral:
            if (auto iso = isoFromDateLiteral(between(text, '#'))) return leaf(TokenKind::String, "'" + *iso + "'");
            throw SqlError("日付リテラル " + std::string(text) + " が正しくありません（位置 " +
                           std::to_string(characterPosition(sql, token.offset)) + "）");
        default:
            break;
    }
    return leaf(token.kind, std::string(text));
}

Seq buildTree(const std::vector<Token>& tokens, std::string_view sql) {
    std::vector<Seq> levels(1);
    std::vector<Node> opens;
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
            levels.back().push_back(leafFor(token, sql));
        }
    }
    while (!opens.empty()) closeGroup("");
    return std::move(levels.front());
}

void emit(const Seq& seq, std::string& out) {
    for (const Node& node : seq) {
        out += node.text;
        if (!node.group) continue;
        emit(node.kids, out);
        out += node.close;
    }
}

std::string emitted(const Seq& seq) {
    std::string out;
    emit(seq, out);
    return out;
}

// ---- operand extents on one level ----

std::size_t matchingCaseBefore(const Seq& seq, std::size_t end) {
    int depth = 0;
    for (std::size_t j = end + 1; j-- > 0;) {
        if (isWord(seq[j], "END")) ++depth;
        if (isWord(seq[j], "CASE") && --depth == 0) return j;
    }
    return none;
}

std::size_t matchingEndAfter(const Seq& seq, std::size_t start) {
    int depth = 0;
    for (std::size_t j = start; j < seq.size(); ++j) {
        if (isWord(seq[j], "CASE")) ++depth;
        if (isWord(seq[j], "END") && --depth == 0) return j;
    }
    return none;
}

// The n of TOP n, after which a sign begins the first column rather than taking n from it.
bool isTopCount(const Seq& seq, std::size_t i) {
    std::size_t before = prevSig(seq, i);
    return !seq[i].group && seq[i].kind == TokenKind::Number && before != none && isWord(seq[before], "TOP");
}

bool isCallClause(const Node& node) {
    return isWord(node, "OVER") || isWord(node, "FILTER");
}

// A call's FILTER (WHERE ...) and OVER (...) or OVER name belong to it: the start of the call
// when `start` is such a clause or what follows its word, else `start`.
std::size_t callOfClause(const Seq& seq, std::size_t start) {
    for (;;) {
        std::size_t word = isCallClause(seq[start]) ? start : prevSig(seq, start);
        if (word == none || !isCallClause(seq[word])) return start;
        std::size_t call = prevSig(seq, word);
        if (call == none || !seq[call].group) return start;
        std::size_t callee = prevSig(seq, call);
        start = callee != none && isCallee(seq[callee]) ? callee : call;
    }
}

// The end of the call whose argument list ends at `args`, its FILTER and OVER clauses included.
std::size_t callEnd(const Seq& seq, std::size_t args) {
    for (std::size_t word = nextSig(seq, args); word != none && isCallClause(seq[word]); word = nextSig(seq, args)) {
        std::size_t clause = nextSig(seq, word);
        if (clause == none || !(seq[clause].group || isName(seq[clause]))) break;
        args = clause;
    }
    return args;
}

// Start of the single operand (literal, name, t.name, call, group, CASE...END, with its
// unary signs) that ends at `last`.
std::size_t primaryStart(const Seq& seq, std::size_t last) {
    const Node& node = seq[last];
    std::size_t start = last;
    if (node.group) {
        std::size_t before = prevSig(seq, last);
        if (!node.made && before != none && (isCallee(seq[before]) || isWord(seq[before], "EXISTS"))) start = before;
    } else if (isWord(node, "END")) {
        start = matchingCaseBefore(seq, last);
    } else if (isName(node)) {
        for (std::size_t dot = prevSig(seq, start); dot != none && isSymbol(seq[dot], "."); dot = prevSig(seq, start)) {
            std::size_t owner = prevSig(seq, dot);
            if (owner == none || !isName(seq[owner])) break;
            start = owner;
        }
    } else if (!isLiteral(node)) {
        return none;
    }
    if (start == none) return none;
    start = callOfClause(seq, start);
    for (std::size_t sign = prevSig(seq, start); sign != none && isUnary(seq[sign]); sign = prevSig(seq, start)) {
        std::size_t before = prevSig(seq, sign);
        if (before != none && isOperandEnd(seq[before]) && !isTopCount(seq, before)) break;
        start = sign;
    }
    return start;
}

// Last index of the single operand that begins at `first`.
std::size_t primaryEnd(const Seq& seq, std::size_t first) {
    std::size_t i = first;
    while (i != none && isUnary(seq[i])) i = nextSig(seq, i);
    if (i == none) return none;
    const Node& node = seq[i];
    if (node.group || isLiteral(node)) return i;
    if (isWord(node, "CASE")) return matchingEndAfter(seq, i);
    if (isWord(node, "EXISTS")) {
        std::size_t query = nextSig(seq, i);
        return query != none && seq[query].group ? query : none;
    }
    if (!isName(node)) return none;
    std::size_t after = nextSig(seq, i);
    if (after != none && seq[after].group && isCallee(node)) return callEnd(seq, after);
    while (after != none && isSymbol(seq[after], ".")) {
        std::size_t member = nextSig(seq, after);
        if (member == none || !isName(seq[member])) break;
        i = member;
        after = nextSig(seq, i);
    }
    return i;
}

bool isProduct(const Node& node) {
    return isSymbol(node, "*") || isSymbol(node, "/");
}

// Start of the operand that ends at `last` and stretches left over the operators `joins` takes.
std::size_t stretchedStart(const Seq& seq, std::size_t last, bool (*joins)(const Node&)) {
    std::size_t start = primaryStart(seq, last);
    while (start != none) {
        std::size_t op = prevSig(seq, start);
        if (op == none || !joins(seq[op])) break;
        std::size_t before = prevSig(seq, op);
        std::size_t earlier = before == none ? none : primaryStart(seq, before);
        if (earlier == none) break;
        start = earlier;
    }
    return start;
}

// Jet binds * and / tighter than \ and Mod, so their operands stretch over products.
std::size_t termStart(const Seq& seq, std::size_t last) {
    return stretchedStart(seq, last, isProduct);
}

std::size_t termEnd(const Seq& seq, std::size_t first, int& operands) {
    std::size_t end = primaryEnd(seq, first);
    operands = 1;
    while (end != none) {
        std::size_t op = nextSig(seq, end);
        if (op == none || !isProduct(seq[op])) break;
        std::size_t after = nextSig(seq, op);
        std::size_t later = after == none ? none : primaryEnd(seq, after);
        if (later == none) break;
        end = later;
        ++operands;
    }
    return end;
}

Seq slice(const Seq& seq, std::size_t first, std::size_t last) {
    return Seq(seq.begin() + static_cast<std::ptrdiff_t>(first), seq.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

void replaceRange(Seq& seq, std::size_t first, std::size_t last, Node with) {
    seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(first), seq.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    seq.insert(seq.begin() + static_cast<std::ptrdiff_t>(first), std::move(with));
}

// ---- the passes ----

struct Renamed {
    std::string_view jet;
    std::string_view registered;
};

// Jet functions whose names SQLite reads as keywords (LEFT JOIN, x ISNULL) are
// registered under other names as well.
constexpr Renamed keywordFunctions[] = {
    {"LEFT", "jet_left"},
    {"RIGHT", "jet_right"},
    {"ISNULL", "jet_isnull"},
};

void renameKeywordCall(Node& node) {
    for (const Renamed& renamed : keywordFunctions)
        if (isWord(node, renamed.jet)) node.text = renamed.registered;
}

void renameWords(Seq& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        Node& node = seq[i];
        std::size_t before = prevSig(seq, i);
        std::size_t after = nextSig(seq, i);
        if (after != none && seq[after].group && (before == none || !isSymbol(seq[before], ".")))
            renameKeywordCall(node);
        if (isWord(node, "DISTINCTROW") && before != none && isWord(seq[before], "SELECT")) {
            node.text = "DISTINCT";
            continue;
        }
        bool boolean = isWord(node, "TRUE") || isWord(node, "FALSE");
        bool bare = (before == none || (!isSymbol(seq[before], ".") && !isWord(seq[before], "AS"))) &&
                    (after == none || (!isSymbol(seq[after], ".") && !seq[after].group));
        if (boolean && bare) node = leaf(TokenKind::Number, isWord(node, "TRUE") ? "1" : "0");
    }
}

// a \ b  ->  jet_intdiv(a, b); false when the operands cannot be told, leaving SQLite to object.
bool rewriteIntegerDivision(Seq& seq, std::size_t& op) {
    std::size_t leftLast = prevSig(seq, op);
    std::size_t rightFirst = nextSig(seq, op);
    if (leftLast == none || rightFirst == none) return false;
    int operands = 0;
    std::size_t first = termStart(seq, leftLast);
    std::size_t last = termEnd(seq, rightFirst, operands);
    if (first == none || last == none) return false;
    Seq args = slice(seq, first, leftLast);
    args.push_back(leaf(TokenKind::Symbol, ", "));
    Seq right = slice(seq, rightFirst, last);
    args.insert(args.end(), right.begin(), right.end());
    replaceRange(seq, first, last, madeGroup("jet_intdiv(", std::move(args), ")"));
    op = first;
    return true;
}

void rewriteIntegerDivisions(Seq& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i)
        if (isSymbol(seq[i], "\\")) rewriteIntegerDivision(seq, i);
}

bool isArithmetic(const Node& node) {
    return isSymbol(node, "*") || isSymbol(node, "/") || isSymbol(node, "+") || isSymbol(node, "-") ||
           isSymbol(node, "%") || isSymbol(node, "||");
}

// Jet binds every arithmetic operator tighter than &, so its operands stretch over sums.
std::size_t sumStart(const Seq& seq, std::size_t last) {
    std::size_t start = primaryStart(seq, last);
    while (start != none) {
        std::size_t op = prevSig(seq, start);
        if (op == none || !isArithmetic(seq[op])) break;
        std::size_t before = prevSig(seq, op);
        if (before == none || !isOperandEnd(seq[before])) break;
        std::size_t earlier = primaryStart(seq, before);
        if (earlier == none) break;
        start = earlier;
    }
    return start;
}

std::size_t sumEnd(const Seq& seq, std::size_t first) {
    std::size_t end = primaryEnd(seq, first);
    while (end != none) {
        std::size_t op = nextSig(seq, end);
        if (op == none || !isArithmetic(seq[op])) break;
        std::size_t after = nextSig(seq, op);
        std::size_t later = after == none ? none : primaryEnd(seq, after);
        if (later == none) break;
        end = later;
    }
    return end;
}

// a & b  ->  jet_concat(a, b), which takes a NULL side as empty text as Jet does; where the
// operands cannot be told, SQLite's || (NULL when either side is) stands in.
void rewriteConcatenations(Seq& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if (!isSymbol(seq[i], "&")) continue;
        std::size_t leftLast = prevSig(seq, i), rightFirst = nextSig(seq, i);
        std::size_t first = leftLast == none ? none : sumStart(seq, leftLast);
        std::size_t last = rightFirst == none ? none : sumEnd(seq, rightFirst);
        if (first == none || last == none) {
            seq[i] = leaf(TokenKind::Symbol, "||");
            continue;
        }
        Seq args = slice(seq, first, leftLast);
        args.push_back(leaf(TokenKind::Symbol, ", "));
        Seq right = slice(seq, rightFirst, last);
        args.insert(args.end(), right.begin(), right.end());
        replaceRange(seq, first, last, madeGroup("jet_concat(", std::move(args), ")"));
        i = first;
    }
}

// a Mod b  ->  jet_mod(a, b): Jet rounds both operands to whole numbers first, and binds Mod
// looser than * and /. Where the operands cannot be told, SQLite's % stands in.
void rewriteMods(Seq& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if (!isWord(seq[i], "MOD")) continue;
        std::size_t before = prevSig(seq, i);
        std::size_t after = nextSig(seq, i);
        if (before == none || after == none || !isOperandEnd(seq[before]) || !isOperandStart(seq[after])) continue;
        int operands = 0;
        std::size_t first = termStart(seq, before);
        std::size_t last = termEnd(seq, after, operands);
        if (first == none || last == none) {
            seq[i] = leaf(TokenKind::Symbol, "%");
            continue;
        }
        Seq args = slice(seq, first, before);
        args.push_back(leaf(TokenKind::Symbol, ", "));
        Seq right = slice(seq, after, last);
        args.insert(args.end(), right.begin(), right.end());
        replaceRange(seq, first, last, madeGroup("jet_mod(", std::move(args), ")"));
        i = first;
    }
}

// SQLite binds these tighter than + and -, so an operand of + or - stretches over them.
bool bindsTighterThanSum(const Node& node) {
    return isProduct(node) || isSymbol(node, "%") || isSymbol(node, "||");
}

bool joinsAddend(const Node& node) {
    return bindsTighterThanSum(node) || isWord(node, "COLLATE");
}

std::size_t addendStart(const Seq& seq, std::size_t last) {
    return stretchedStart(seq, last, joinsAddend);
}

std::size_t addendEnd(const Seq& seq, std::size_t first) {
    std::size_t end = primaryEnd(seq, first);
    while (end != none) {
        std::size_t op = nextSig(seq, end);
        if (op == none) break;
        std::size_t after = nextSig(seq, op);
        if (after == none) break;
        if (isWord(seq[op], "COLLATE")) {
            if (!isName(seq[after])) break;
            end = after;
            continue;
        }
        if (!bindsTighterThanSum(seq[op])) break;
        std::size_t later = primaryEnd(seq, after);
        if (later == none) break;
        end = later;
    }
    return end;
}

// a + b  ->  jet_add(a, b), a - b  ->  jet_subtract(a, b): Jet adds days to a date and counts
// the days between two, where SQLite would read the date's text as a number. An operator
// whose operands cannot be told is left to SQLite.
void rewriteSums(Seq& seq) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const bool plus = isSymbol(seq[i], "+");
        if (!plus && !isSymbol(seq[i], "-")) continue;
        std::size_t leftLast = prevSig(seq, i), rightFirst = nextSig(seq, i);
        if (leftLast == none || rightFirst == none) continue;
        if ((!isOperandEnd(seq[leftLast]) && !isWord(seq[leftLast], "END")) || isTopCount(seq, leftLast)) continue;
        std::size_t first = addendStart(seq, leftLast);
        std::size_t last = addendEnd(seq, rightFirst);
        if (first == none || last == none) continue;
        Seq args = slice(seq, first, leftLast);
        args.push_back(leaf(TokenKind::Symbol, ", "));
        Seq right = slice(seq, rightFirst, last);
        args.insert(args.end(), right.begin(), right.end());
        replaceRange(seq, first, last, madeGroup(plus ? "jet_add(" : "jet_subtract(", std::move(args), ")"));
        i = first;
    }
}

struct Top {
    std::size_t first;  // the word TOP
    std::size_t end;    // one past what is removed
    std::string count;
    bool percent;
};

std::optional<Top> findTop(const Seq& seq, std::size_t select) {
    std::size_t i = nextSig(seq, select);
    if (i != none && (isWord(seq[i], "DISTINCT") || isWord(seq[i], "ALL"))) i = nextSig(seq, i);
    if (i == none || !isWord(seq[i], "TOP")) return std::nullopt;
    std::size_t count = nextSig(seq, i);
    if (count == none || seq[count].group || seq[count].kind != TokenKind::Number) return std::nullopt;
    std::size_t percent = nextSig(seq, count);
    bool isPercent = percent != none && isWord(seq[percent], "PERCENT");
    std::size_t end = (isPercent ? percent : count) + 1;
    while (end < seq.size() && !seq[end].group && seq[end].kind == TokenKind::Space) ++end;
    return Top{i, end, seq[count].text, isPercent};
}

bool isCompoundWord(const Node& node) {
    return isWord(node, "UNION") || isWord(node, "INTERSECT") || isWord(node, "EXCEPT");
}

std::size_t memberEnd(const Seq& seq, std::size_t select) {
    for (std::size_t j = select + 1; j < seq.size(); ++j)
        if (isSymbol(seq[j], ";") || isCompoundWord(seq[j])) return j;
    return seq.size();
}

// In a compound, a trailing ORDER BY or LIMIT belongs to the whole compound.
std::size_t compoundTailStart(const Seq& seq, std::size_t select, std::size_t end) {
    for (std::size_t j = select + 1; j < end; ++j)
        if (isWord(seq[j], "ORDER") || isWord(seq[j], "LIMIT")) return j;
    return end;
}

// Jet rounds the share up; the count is taken over the same select without its TOP.
Node limitFor(const Top& top, const Seq& member) {
    if (!top.percent) return leaf(TokenKind::Symbol, " LIMIT " + top.count);
    return madeGroup(
        " LIMIT (SELECT CAST(jet_rows AS INTEGER) + (jet_rows > CAST(jet_rows AS INTEGER))"
        " FROM (SELECT COUNT(*) * " +
            top.count + " / 100.0 AS jet_rows FROM (",
        member, ")))");
}

// Returns the index from which scanning goes on.
std::size_t applyTop(Seq& seq, std::size_t statementStart, std::size_t select, const Top& top) {
    seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(top.first), seq.begin() + static_cast<std::ptrdiff_t>(top.end));
    std::size_t end = memberEnd(seq, select);
    bool followed = end < seq.size() && isCompoundWord(seq[end]);
    bool preceded = std::any_of(seq.begin() + static_cast<std::ptrdiff_t>(statementStart),
                                seq.begin() + static_cast<std::ptrdiff_t>(select), isCompoundWord);
    if (preceded && !followed) end = compoundTailStart(seq, select, end);
    std::size_t last = prevSig(seq, end);
    Seq member = slice(seq, select, last);
    Node limit = limitFor(top, member);
    if (!preceded && !followed) {
        seq.insert(seq.begin() + static_cast<std::ptrdiff_t>(last) + 1, std::move(limit));
        return last + 1;
    }
    // SQLite takes no LIMIT on one member of a compound, so that member becomes a subquery.
    member.push_back(std::move(limit));
    replaceRange(seq, select, last, madeGroup("SELECT * FROM (", std::move(member), ")"));
    return select;
}

void rewriteTops(Seq& seq) {
    std::size_t statementStart = 0;
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if (isSymbol(seq[i], ";")) statementStart = i + 1;
        if (!isWord(seq[i], "SELECT")) continue;
        if (auto top = findTop(seq, i)) i = applyTop(seq, statementStart, i, *top);
    }
}

void translateLevel(Seq& seq) {
    for (Node& node : seq) {
        if (!node.group) continue;
        translateLevel(node.kids);
        node.madeDepth = deepestMade(node.kids);
    }
    renameWords(seq);
    rewriteIntegerDivisions(seq);
    rewriteMods(seq);
    rewriteSums(seq);
    rewriteConcatenations(seq);
    rewriteTops(seq);
}

bool isRewrittenOperator(const Token& t) {
    if (t.kind == TokenKind::Symbol) return t.text == "&" || t.text == "\\";
    return t.kind == TokenKind::Word && upper(t.text) == "MOD";
}

void checkRewriteCount(const std::vector<Token>& tokens) {
    if (std::count_if(tokens.begin(), tokens.end(), isRewrittenOperator) > std::ptrdiff_t(kMaxRewrites))
        throw SqlError("SQL 文の演算子 &、\\、Mod が多すぎます（合わせて " + std::to_string(kMaxRewrites) +
                       " 個まで）");
}

bool mentionsPercent(const std::vector<Token>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const Token& t) { return t.kind == TokenKind::Word && upper(t.text) == "PERCENT"; });
}

long explicitIndex(std::string_view parameter) {
    long index = 0;
    std::from_chars(parameter.data() + 1, parameter.data() + parameter.size(), index);
    return index;
}

// TOP n PERCENT repeats its select, so a bare '?' would be counted twice; numbering each
// one as SQLite would keeps every parameter's index.
std::vector<std::string> numberedParameters(const std::vector<Token>& tokens) {
    std::vector<std::string> texts;
    long highest = 0;
    for (const Token& token : tokens) {
        texts.emplace_back(token.text);
        if (token.kind == TokenKind::Symbol && token.text == ";") highest = 0;
        if (token.kind != TokenKind::Parameter || token.text[0] != '?') continue;
        if (token.text.size() == 1)
            texts.back() = "?" + std::to_string(++highest);
        else
            highest = std::max(highest, explicitIndex(token.text));
    }
    return texts;
}

}  // namespace

std::string translateJet(std::string_view sql) {
    std::vector<Token> tokens = tokenize(sql);
    std::vector<std::string> renumbered;
    if (mentionsPercent(tokens)) {
        renumbered = numberedParameters(tokens);
        for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i].text = renumbered[i];
    }
    checkRewriteCount(tokens);
    Seq tree = buildTree(tokens, sql);
    translateLevel(tree);
    return emitted(tree);
}

}  // namespace pdx::sql

namespace pdx::sql {
namespace {

bool isKeyword(const Token& t, std::string_view word) {
    return t.kind == TokenKind::Word && upper(t.text) == word;
}

bool endsOperand(const Token& t) {
    if (t.kind == TokenKind::Symbol) return t.text == ")";
    return t.kind != TokenKind::Parameter && !isKeyword(t, "END") && !isKeyword(t, "AS");
}

bool isNameToken(const Token& t) {
    return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName || t.kind == TokenKind::Bracketed ||
           t.kind == TokenKind::Backquoted || t.kind == TokenKind::String;
}

// An item "expr AS name" or "expr name".
bool hasAlias(const std::vector<const Token*>& item) {
    if (item.size() < 2) return false;
    const Token& last = *item.back();
    const Token& before = *item[item.size() - 2];
    if (isKeyword(before, "AS")) return true;
    return isNameToken(last) && last.kind != TokenKind::String && !isKeyword(last, "END") && endsOperand(before) &&
           !isKeyword(before, "COLLATE") && !(before.kind == TokenKind::Symbol && before.text == ".");
}

}  // namespace

std::vector<std::string> typedColumnNames(std::string_view sql) {
    std::vector<Token> tokens = tokenize(sql);
    std::vector<const Token*> top;  // significant tokens outside parentheses; '(' stands for its group
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // source span of each entry of `top`
    int depth = 0;
    for (const Token& t : tokens) {
        if (!isSignificant(t)) continue;
        bool open = t.kind == TokenKind::Symbol && t.text == "(";
        bool close = t.kind == TokenKind::Symbol && t.text == ")";
        if (depth == 0) {
            top.push_back(&t);
            spans.push_back({t.offset, t.offset + t.text.size()});
        } else if (depth == 1 && close) {
            top.push_back(&t);  // the end of a group at the top level
            spans.push_back({t.offset, t.offset + t.text.size()});
        }
        if (open) ++depth;
        if (close && depth > 0) --depth;
    }
    for (const Token* t : top)
        if (isKeyword(*t, "UNION") || isKeyword(*t, "INTERSECT") || isKeyword(*t, "EXCEPT")) return {};
    std::size_t i = 0;
    while (i < top.size() && !isKeyword(*top[i], "SELECT")) ++i;
    if (i == top.size()) return {};
    ++i;
    for (bool more = true; more && i < top.size();) {
        more = false;
        if (isKeyword(*top[i], "DISTINCT") || isKeyword(*top[i], "DISTINCTROW") || isKeyword(*top[i], "ALL")) {
            ++i;
            more = true;
        } else if (isKeyword(*top[i], "TOP")) {
            i += 2;
            if (i < top.size() && isKeyword(*top[i], "PERCENT")) ++i;
            more = true;
        }
    }
    std::vector<std::string> names;
    std::vector<const Token*> item;
    std::size_t itemStart = i;
    auto finish = [&](std::size_t end) {
        if (item.empty()) return false;
        if (item.back()->text == "*") return false;
        names.push_back(hasAlias(item) ? std::string()
                                       : std::string(sql.substr(spans[itemStart].first,
                                                                spans[end - 1].second - spans[itemStart].first)));
        item.clear();
        return true;
    };
    for (; i < top.size(); ++i) {
        const Token& t = *top[i];
        if (isKeyword(t, "FROM") || isKeyword(t, "INTO") || (t.kind == TokenKind::Symbol && t.text == ";")) break;
        if (t.kind == TokenKind::Symbol && t.text == ",") {
            if (!finish(i)) return {};
            itemStart = i + 1;
            continue;
        }
        item.push_back(&t);
    }
    if (!finish(i)) return {};
    return names;
}

}  // namespace pdx::sql
