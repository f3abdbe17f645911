// The Jet translation (jet_dialect.h): the passes that rewrite each level of the tree
// (syntax_tree.h) into SQLite's dialect, and the numbering of parameters that TOP n PERCENT
// repeats.
#include "engine/jet/dialect/jet_dialect.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/jet/dialect/operands.h"
#include "engine/jet/dialect/syntax_tree.h"
#include "engine/jet/dialect/tokens.h"

namespace pdx::sql {
namespace {

using namespace jet;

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
