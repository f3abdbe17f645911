#pragma once
// The tree the Jet translation works on: the statement's tokens with every parenthesised group
// as one node holding its contents, so that each pass rewrites one nesting level at a time;
// what a node is (a word, a name, an operand), and the tree built from the tokens and written
// back out as text. Only the translation (jet_dialect.cpp, operands.cpp, column_names.cpp)
// uses it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jet/dialect/tokens.h"

namespace pdx::sql::jet {

inline constexpr std::size_t none = static_cast<std::size_t>(-1);

// The passes recurse into groups, so the depth of the tree is bounded: parentheses by
// kMaxNesting, and the groups the rewrites make (each &, \ or Mod wraps its left operand, a
// chain of them nests) by kMaxRewrites. Far beyond any statement typed by hand, and far below
// what the stack holds.
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxRewrites = 1000;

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

std::string upper(std::string_view word);
bool isWord(const Node& node, std::string_view word);
bool isSymbol(const Node& node, std::string_view symbol);
bool isLiteral(const Node& node);
bool isName(const Node& node);
bool isCallee(const Node& node);
bool isOperandEnd(const Node& node);
bool isOperandStart(const Node& node);
// The operators SQLite binds tightest of all (but COLLATE), written before their operand.
bool isUnary(const Node& node);
// The next and the previous node that is neither space nor comment; `none` when there is none.
std::size_t nextSig(const Seq& seq, std::size_t i);
std::size_t prevSig(const Seq& seq, std::size_t i);
Node leaf(TokenKind kind, std::string text);
std::size_t deepestMade(const Seq& kids);
// A group the translation writes; throws SqlError when such groups nest too deep.
Node madeGroup(std::string open, Seq kids, std::string close);
// The tree of `tokens` (of `sql`), with [name], `name` and #date# written as SQLite reads them.
// Throws SqlError for a date literal that is no date and for groups nested too deep.
Seq buildTree(const std::vector<Token>& tokens, std::string_view sql);
// The text of the tree.
std::string emitted(const Seq& seq);

}  // namespace pdx::sql::jet
