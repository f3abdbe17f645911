/*
 * Colours SQL one line at a time from the tokens of the engine's own tokenizer. Qt calls
 * highlightBlock() with a line and keeps a number for it, here an Open value saying which string,
 * comment or name the line left unfinished. The next line is tokenized with that opener put before
 * it, and token positions, counted in UTF-8 bytes, are mapped back to the UTF-16 units Qt formats
 * by.
 */
#include "sql_highlighter.h"

#include <QSet>

#include "engine/jet/dialect/tokens.h"

namespace pdx::widgets {

namespace {

using pdx::sql::TokenKind;

// What a line leaves open for the next one; the text that opens it is put before the next line
// so that the tokenizer reads on as if the lines were one.
enum Open { None = 0, InString, InComment, InQuotedName, InBrackets };
// Indexed by Open, so both must keep the same order; a new entry also needs the bound in
// highlightBlock() raised.
const char* const kOpeners[] = {"", "'", "/*", "\"", "["};

// Built once, on first use. The words must be in capitals, since the lookup capitalises the token
// and compares exactly.
const QSet<QString>& keywords() {
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* w :
             {"ADD",      "ALL",     "ALTER",   "AND",     "AS",       "ASC",      "BEGIN",    "BETWEEN", "BY",
              "CASE",     "COLUMN",  "COMMIT",  "CONSTRAINT", "CREATE", "CROSS",   "DEFAULT",  "DELETE",  "DESC",
              "DISTINCT", "DISTINCTROW", "DROP", "ELSE",   "END",      "ESCAPE",   "EXISTS",   "FALSE",   "FOREIGN",
              "FROM",     "FULL",    "GROUP",   "HAVING",  "IN",       "INDEX",    "INNER",    "INSERT",  "INTO",
              "IS",       "JOIN",    "KEY",     "LEFT",    "LIKE",     "LIMIT",    "NOT",      "NULL",    "OFFSET",
              "ON",       "OR",      "ORDER",   "OUTER",   "PRIMARY",  "REFERENCES", "RIGHT",  "ROLLBACK", "SELECT",
              "SET",      "TABLE",   "THEN",    "TOP",     "TRANSACTION", "TRUE",   "UNION",    "UNIQUE",  "UPDATE",
              "VALUES",   "WHEN",    "WHERE",   "WITH"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

// Whether a quoted token ends with its closing mark (a doubled mark inside stands for one).
bool closedQuote(std::string_view text, char mark) {
    // Starts past the opening mark. In 'it''s' the marks at 3 and 4 are skipped as a pair and the
    // one at 6 closes the token; 'it'' ends in a pair and is still open, as is a lone mark.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != mark) continue;
        if (i + 1 < text.size() && text[i + 1] == mark) {
            ++i;
            continue;
        }
        return i == text.size() - 1;
    }
    return false;
}

// Looking at the last token is enough, because an unfinished one runs to the end of the line.
Open leftOpen(const pdx::sql::Token& last) {
    switch (last.kind) {
        case TokenKind::String:
            return closedQuote(last.text, '\'') || last.text.front() != '\'' ? None : InString;
        case TokenKind::QuotedName:
            return closedQuote(last.text, '"') ? None : InQuotedName;
        case TokenKind::Bracketed:
            return last.text.back() == ']' && last.text.size() > 1 ? None : InBrackets;
        case TokenKind::Comment:
            return last.text.starts_with("/*") && !(last.text.size() >= 4 && last.text.ends_with("*/")) ? InComment
                                                                                                         : None;
        default:
            return None;
    }
}

QColor colourOf(SqlHighlighter::Kind kind) {
    switch (kind) {
        case SqlHighlighter::Kind::Keyword:
            return QColor(0x00, 0x00, 0xA0);
        case SqlHighlighter::Kind::String:
            return QColor(0xA0, 0x10, 0x10);
        case SqlHighlighter::Kind::Number:
            return QColor(0x80, 0x00, 0x80);
        case SqlHighlighter::Kind::Name:
            return QColor(0x00, 0x70, 0x70);
        case SqlHighlighter::Kind::Date:
            return QColor(0x00, 0x70, 0x00);
        case SqlHighlighter::Kind::Comment:
            break;
    }
    return QColor(0x70, 0x70, 0x70);
}

}  // namespace

SqlHighlighter::SqlHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QTextCharFormat SqlHighlighter::formatOf(Kind kind) {
    QTextCharFormat format;
    format.setForeground(colourOf(kind));
    if (kind == Kind::Keyword) format.setFontWeight(QFont::Bold);
    if (kind == Kind::Comment) format.setFontItalic(true);
    return format;
}

void SqlHighlighter::highlightBlock(const QString& text) {
    // Qt gives -1 for the line before the first, which becomes None.
    const int open = std::max(previousBlockState(), 0);
    const QByteArray opener(kOpeners[open < 5 ? open : 0]);
    const QByteArray utf8 = opener + text.toUtf8();
    // Where each byte of `utf8` stands in `text`, counted in UTF-16 units.
    std::vector<int> at(size_t(utf8.size()) + 1, 0);
    int unit = -int(opener.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        at[size_t(i)] = std::max(unit, 0);
        const auto b = uint8_t(utf8[i]);
        if (i < opener.size()) ++unit;
        else if ((b & 0xC0) != 0x80)
            unit += b >= 0xF0 ? 2 : 1;
    }
    // The extra entry serves a token that ends with the line, whose end offset is one past the
    // last byte.
    at[size_t(utf8.size())] = int(text.size());

    const std::vector<pdx::sql::Token> tokens = pdx::sql::tokenize(std::string_view(utf8.constData(), size_t(utf8.size())));
    for (const pdx::sql::Token& t : tokens) {
        std::optional<Kind> kind;
        switch (t.kind) {
            case TokenKind::String:
                kind = Kind::String;
                break;
            case TokenKind::Number:
                kind = Kind::Number;
                break;
            case TokenKind::Bracketed:
            case TokenKind::QuotedName:
            case TokenKind::Backquoted:
                kind = Kind::Name;
                break;
            case TokenKind::DateLiteral:
                kind = Kind::Date;
                break;
            case TokenKind::Comment:
                kind = Kind::Comment;
                break;
            case TokenKind::Word:
                if (keywords().contains(QString::fromUtf8(t.text.data(), qsizetype(t.text.size())).toUpper()))
                    kind = Kind::Keyword;
                break;
            default:
                break;
        }
        if (!kind) continue;
        const int from = at[t.offset], to = at[t.offset + t.text.size()];
        // A token made of the opener alone, as on an empty line inside a comment, has no width
        // here and is skipped.
        if (to > from) setFormat(from, to - from, formatOf(*kind));
    }
    // When this value differs from the one kept before, Qt highlights the next line again, so
    // opening or closing a comment recolours the lines below it.
    setCurrentBlockState(tokens.empty() ? None : leftOpen(tokens.back()));
}

}  // namespace pdx::widgets
