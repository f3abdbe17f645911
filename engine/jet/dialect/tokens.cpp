/*
 * Cuts a statement into tokens in one pass from left to right. tokenize hands the text to a
 * Scanner, whose run calls scanOne at the current position; scanOne picks a method by the first
 * one or two characters, and that method moves the position past the token and returns its kind.
 * run then slices the text between the two positions, so tokens are views and the statement's text
 * must outlive them. The quoting helpers at the end work on single names and strings, apart from
 * the scanner.
 */
#include "engine/jet/dialect/tokens.h"

#include <array>

namespace pdx::sql {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes of multibyte UTF-8 characters count as letters, as in SQLite.
bool isWordStart(char c) {
    // Where char is signed, a byte such as 0xE5 is negative and would never compare as 0x80 or
    // more.
    auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

// A '$' continues a word but does not begin one; scanOne tries a leading '$' as the start of a
// parameter.
bool isWordPart(char c) {
    return isWordStart(c) || isDigit(c) || c == '$';
}

class Scanner {
public:
    explicit Scanner(std::string_view sql) : sql_(sql) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        // Every branch of scanOne must move pos_ by at least one byte, or this loop would not end.
        while (pos_ < sql_.size()) {
            std::size_t start = pos_;
            TokenKind kind = scanOne();
            tokens.push_back({kind, sql_.substr(start, pos_ - start), start});
        }
        return tokens;
    }

private:
    // Gives '\0' past the end, so that looking ahead needs no bounds check of its own.
    char at(std::size_t i) const { return i < sql_.size() ? sql_[i] : '\0'; }

    // The order of the tests matters: comments come before symbols, or "--" would be two minus
    // signs, and the blob test comes before words, since x also starts a word.
    TokenKind scanOne() {
        char c = sql_[pos_];
        char next = at(pos_ + 1);
        if (isSpace(c)) return whileMatches(isSpace, TokenKind::Space);
        if (c == '-' && next == '-') return lineComment();
        if (c == '/' && next == '*') return blockComment();
        if (c == '\'') return quoted('\'', TokenKind::String);
        if ((c == 'x' || c == 'X') && next == '\'') {  // a blob literal, X'0A1B', is one operand
            ++pos_;
            return quoted('\'', TokenKind::String);
        }
        if (c == '"') return quoted('"', TokenKind::QuotedName);
        if (c == '`') return quoted('`', TokenKind::Backquoted);
        if (c == '[') return bracketed();
        if (c == '#') return dateLiteral();
        if (isDigit(c) || (c == '.' && isDigit(next))) return number();
        if (isWordStart(c)) return whileMatches(isWordPart, TokenKind::Word);
        if (c == '?') {
            ++pos_;
            return whileMatches(isDigit, TokenKind::Parameter);
        }
        if ((c == ':' || c == '@' || c == '$') && isWordPart(next)) {
            ++pos_;
            return whileMatches(isWordPart, TokenKind::Parameter);
        }
        return symbol();
    }

    TokenKind whileMatches(bool (*pred)(char), TokenKind kind) {
        while (pos_ < sql_.size() && pred(sql_[pos_])) ++pos_;
        return kind;
    }

    TokenKind lineComment() {
        std::size_t end = sql_.find('\n', pos_);
        // The newline stays outside the comment and goes into the space token that follows.
        pos_ = end == std::string_view::npos ? sql_.size() : end;
        return TokenKind::Comment;
    }

    TokenKind blockComment() {
        std::size_t end = sql_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 2;
        return TokenKind::Comment;
    }

    // A doubled quote character inside stands for one.
    TokenKind quoted(char quote, TokenKind kind) {
        ++pos_;
        while (pos_ < sql_.size()) {
            if (sql_[pos_] == quote) {
                if (at(pos_ + 1) != quote) {
                    ++pos_;
                    return kind;
                }
                // With the step below, this passes both marks of a doubled pair, so 'it''s' stays
                // one token.
                ++pos_;
            }
            ++pos_;
        }
        return kind;
    }

    // "]]" inside the brackets stands for one ']' of the name.
    TokenKind bracketed() {
        // For [a]]b] the first ']' is at 2 with another right after it, so the search resumes at 4
        // and ends on the one at 5.
        std::size_t end = sql_.find(']', pos_ + 1);
        while (end != std::string_view::npos && end + 1 < sql_.size() && sql_[end + 1] == ']')
            end = sql_.find(']', end + 2);
        pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
        return TokenKind::Bracketed;
    }

    // Only a '#' closed on the same line starts a date; otherwise it is a lone symbol.
    TokenKind dateLiteral() {
        std::size_t end = sql_.find_first_of("#\n", pos_ + 1);
        if (end == std::string_view::npos || sql_[end] != '#') {
            ++pos_;
            return TokenKind::Symbol;
        }
        pos_ = end + 1;
        return TokenKind::DateLiteral;
    }

    TokenKind number() {
        if (sql_[pos_] == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
            pos_ += 2;
            return whileMatches(isWordPart, TokenKind::Number);
        }
        whileMatches(isDigit, TokenKind::Number);
        if (at(pos_) == '.') {
            ++pos_;
            whileMatches(isDigit, TokenKind::Number);
        }
        char e = at(pos_);
        if (e == 'e' || e == 'E') {
            std::size_t mark = pos_ + 1;
            if (at(mark) == '+' || at(mark) == '-') ++mark;
            // An exponent counts only when a digit follows: "1e5" is one number, but "1e" gives
            // the number 1 and then the word e.
            if (isDigit(at(mark))) {
                pos_ = mark;
                whileMatches(isDigit, TokenKind::Number);
            }
        }
        return TokenKind::Number;
    }

    TokenKind symbol() {
        // "->>" has to stand before "->", or it would be split into "->" and ">".
        static constexpr std::array<std::string_view, 10> longSymbols = {
            "->>", "||", "<>", "<=", ">=", "==", "!=", "<<", ">>", "->"};
        for (std::string_view s : longSymbols) {
            if (sql_.substr(pos_, s.size()) == s) {
                pos_ += s.size();
                return TokenKind::Symbol;
            }
        }
        // A multibyte character would have been a word; this is a single byte.
        ++pos_;
        return TokenKind::Symbol;
    }

    std::string_view sql_;
    std::size_t pos_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view sql) {
    return Scanner(sql).run();
}

bool isSignificant(const Token& token) {
    return token.kind != TokenKind::Space && token.kind != TokenKind::Comment;
}

namespace {

std::string quotedWith(std::string_view s, char mark) {
    std::string out(1, mark);
    for (char c : s) {
        out += c;
        if (c == mark) out += c;
    }
    return out + mark;
}

}  // namespace

std::string quotedName(std::string_view name) {
    return quotedWith(name, '"');
}

std::string quotedText(std::string_view text) {
    return quotedWith(text, '\'');
}

std::string unquoted(std::string_view token) {
    if (token.size() < 2) return std::string(token);
    const char open = token.front();
    const char close = open == '[' ? ']' : open;
    // A blob such as x'0A' starts with x rather than a quote mark, so it comes back unchanged.
    if (std::string_view("'\"`[").find(open) == std::string_view::npos || token.back() != close)
        return std::string(token);
    std::string out;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        out += token[i];
        // Skips the second mark of a pair: [a]]b] becomes a]b.
        if (token[i] == close && token[i + 1] == close) ++i;
    }
    return out;
}

}  // namespace pdx::sql
