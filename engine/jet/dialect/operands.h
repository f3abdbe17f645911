#pragma once
// Where an operand of an operator begins and ends on one level of the tree, as Jet binds its
// operators: the passes of jet_dialect.cpp wrap what these find in the calls that stand in for
// the operators. An extent that cannot be told is `none`.
#include <cstddef>

#include "engine/jet/dialect/syntax_tree.h"

namespace pdx::sql::jet {

// The n of TOP n, after which a sign begins the first column rather than taking n from it.
bool isTopCount(const Seq& seq, std::size_t i);
// Start of the single operand (literal, name, t.name, call, group, CASE...END, with its
// unary signs) that ends at `last`.
std::size_t primaryStart(const Seq& seq, std::size_t last);
// Last index of the single operand that begins at `first`.
std::size_t primaryEnd(const Seq& seq, std::size_t first);
bool isProduct(const Node& node);
// Start of the operand that ends at `last` and stretches left over the operators `joins` takes.
std::size_t stretchedStart(const Seq& seq, std::size_t last, bool (*joins)(const Node&));
// Jet binds * and / tighter than \ and Mod, so their operands stretch over products.
std::size_t termStart(const Seq& seq, std::size_t last);
std::size_t termEnd(const Seq& seq, std::size_t first, int& operands);
Seq slice(const Seq& seq, std::size_t first, std::size_t last);
void replaceRange(Seq& seq, std::size_t first, std::size_t last, Node with);

}  // namespace pdx::sql::jet
