// Operand extents on one level of the tree (operands.h).
#include "engine/jet/dialect/operands.h"

namespace pdx::sql::jet {

namespace {

std::size_t matchingCaseBefore(const Seq& seq, std::size_t end) {
    int depth = 0;
    for (std::size_t j = end + 1; j-- > 0;) {
        if (isWord(seq[j], "END")) ++depth;
        if (isWord(seq[j], "CASE") && --depth == 0) return j;
    }
    return none;
}

}  // namespace

namespace {

std::size_t matchingEndAfter(const Seq& seq, std::size_t start) {
    int depth = 0;
    for (std::size_t j = start; j < seq.size(); ++j) {
        if (isWord(seq[j], "CASE")) ++depth;
        if (isWord(seq[j], "END") && --depth == 0) return j;
    }
    return none;
}

}  // namespace

// The n of TOP n, after which a sign begins the first column rather than taking n from it.
bool isTopCount(const Seq& seq, std::size_t i) {
    std::size_t before = prevSig(seq, i);
    return !seq[i].group && seq[i].kind == TokenKind::Number && before != none && isWord(seq[before], "TOP");
}

namespace {

bool isCallClause(const Node& node) {
    return isWord(node, "OVER") || isWord(node, "FILTER");
}

}  // namespace

namespace {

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

}  // namespace

namespace {

// The end of the call whose argument list ends at `args`, its FILTER and OVER clauses included.
std::size_t callEnd(const Seq& seq, std::size_t args) {
    for (std::size_t word = nextSig(seq, args); word != none && isCallClause(seq[word]); word = nextSig(seq, args)) {
        std::size_t clause = nextSig(seq, word);
        if (clause == none || !(seq[clause].group || isName(seq[clause]))) break;
        args = clause;
    }
    return args;
}

}  // namespace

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

}  // namespace pdx::sql::jet
