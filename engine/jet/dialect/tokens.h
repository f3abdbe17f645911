#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pdx::sql {

enum class TokenKind {
    Space,
    Comment,
    String,      // 'text' with '' inside, or a blob x'0A1B'
    QuotedName,  // "name"
    Bracketed,   // [name]
    Backquoted,  // `name`
    Number,
    Word,         // identifier or keyword
    Parameter,    // ?, ?1, :name, @name, $name
    DateLiteral,  // #...#
    Symbol,       // operators and punctuation
};

struct Token {
    TokenKind kind;
    std::string_view text;  // a view into the statement
    std::size_t offset;     // byte offset of the first character
};

// Splits a statement into tokens that, joined, give back the statement exactly.
// An unterminated quote or comment runs to the end of the text; SQLite reports it.
std::vector<Token> tokenize(std::string_view sql);

bool isSignificant(const Token& token);

// A name as a "quoted" SQL identifier, and text as a 'quoted' SQL string literal.
std::string quotedName(std::string_view name);
std::string quotedText(std::string_view text);

// What a quoted token ('text', "name", [name], `name`) holds, with each doubled closing mark
// made single; a token that is not so quoted, or not closed, comes back as it is.
std::string unquoted(std::string_view token);

}  // namespace pdx::sql
