/*
 * Turns DDL text into table definitions, and finds the INTO clause that makes a query create a
 * table. A cursor over the statement's tokens offers tests that leave it in place, takes that
 * advance on a match, and expectations that throw. The grammar functions pass one cursor along: a
 * column list reads each column, a column reads its type, and a type becomes a field with its size
 * byte. Key and duplicate checks wait until the list is complete. Errors at a place in the text go
 * through fail(), which adds the position; those about the finished list are plain SqlErrors.
 */
#include "engine/sql/ddl/parser.h"

#include <algorithm>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/text/ascii.h"
#include "engine/text/utf8.h"

namespace pdx::sql::ddl {
using text::asciiUpper;

Parser::Parser(std::string_view sql) : sql_(sql) {
    // Trailing semicolons are dropped so that expectEnd() accepts a terminated statement. A
    // semicolon followed by more text stays a token and is refused there as surplus.
    for (const Token& t : tokenize(sql))
        if (isSignificant(t)) tokens_.push_back(t);
    while (!tokens_.empty() && tokens_.back().text == ";") tokens_.pop_back();
}

// `word` must be given in upper case, since only the token is folded. A quoted or bracketed name
// has another token kind, so [TABLE] is never taken for the keyword.
bool Parser::isWord(std::string_view word, size_t ahead) const {
    const Token* t = peek(ahead);
    return t && t->kind == TokenKind::Word && asciiUpper(t->text) == word;
}

// The position moves only on a match, so callers can try alternatives one after another and treat
// optional words as a plain call.
bool Parser::takeWord(std::string_view word) {
    if (!isWord(word)) return false;
    ++pos_;
    return true;
}

void Parser::expectWord(std::string_view word) {
    if (!takeWord(word)) fail(std::string(word) + " が必要です");
}

bool Parser::isSymbol(std::string_view symbol) const {
    const Token* t = peek();
    return t && t->kind == TokenKind::Symbol && t->text == symbol;
}

bool Parser::takeSymbol(std::string_view symbol) {
    if (!isSymbol(symbol)) return false;
    ++pos_;
    return true;
}

void Parser::expectSymbol(std::string_view symbol) {
    if (!takeSymbol(symbol)) fail("「" + std::string(symbol) + "」が必要です");
}

// Looks without consuming. Anything but a word gives an empty string, which callers can look up in
// their keyword sets without a separate test for the end.
std::string Parser::nextWord() const {
    return peek() && peek()->kind == TokenKind::Word ? asciiUpper(peek()->text) : std::string();
}

// Any unquoted word passes, keywords included, so callers must test for keywords before they ask
// for a name. Words keep the case they were written in.
std::string Parser::name(const std::string& what) {
    const Token* t = peek();
    if (!t || (t->kind != TokenKind::Word && t->kind != TokenKind::QuotedName && t->kind != TokenKind::Bracketed &&
               t->kind != TokenKind::Backquoted))
        fail(what + "が必要です");
    ++pos_;
    // Tested after the step forward, because the dot is the token that follows. A name such as
    // db.t is refused rather than cut down to its first part.
    if (isSymbol(".")) fail("「" + std::string(t->text) + ".」のような修飾された名前は使えません");
    return t->kind == TokenKind::Word ? std::string(t->text) : unquoted(t->text);
}

// Takes plain digits, so 1.5 and 1e3 are refused. The limit of six digits keeps the value at
// 999999 or less, which std::stoi cannot overflow.
int Parser::number(const std::string& what) {
    const Token* t = peek();
    if (!t || t->kind != TokenKind::Number || t->text.find_first_not_of("0123456789") != std::string_view::npos ||
        t->text.size() > 6)
        fail(what + "には整数を指定してください");
    ++pos_;
    return std::stoi(std::string(t->text));
}

void Parser::expectEnd() {
    if (!atEnd()) fail("余分な語句があります");
}

// The position counts characters from 1, not bytes: after a Japanese name of three characters,
// nine bytes in UTF-8, it has moved on by three.
std::string Parser::where() const {
    const std::string at = "位置 " + std::to_string(text::characterCount(sql_.substr(0, offset())) + 1);
    if (atEnd()) return "文の終わり、" + at;
    return "「" + std::string(peek()->text) + "」の付近、" + at;
}

void Parser::fail(const std::string& message) const {
    throw SqlError(message + " (" + where() + ")。");
}

// ---------------------------------------------------------------------------------------------
// Column types and definitions

namespace {

// Decides how many sizes a type name may carry and what sizedField() puts in the field's size
// byte.
enum class Sizing {
    Fixed,    // no size
    Length,   // (n) bytes, 1..255, default 255
    Blob,     // (n) leader bytes kept in the record
    Decimal,  // (p[, s]): BCD with s decimals
    Numeric,  // bare: Number; with a size: as Decimal
    Counter,  // no seed or step
};

// Names are stored in upper case because parseType() compares them with the upper-cased word; an
// entry in lower case would never match.
struct TypeName {
    std::string_view name;
    FieldType type;
    Sizing sizing;
};

// The Jet type names and their synonyms, plus the names the paradox module declares, so that a
// table's own column types read back.
constexpr TypeName kTypeNames[] = {
    {"TEXT", FieldType::Alpha, Sizing::Length},
    {"CHAR", FieldType::Alpha, Sizing::Length},
    {"CHARACTER", FieldType::Alpha, Sizing::Length},
    {"VARCHAR", FieldType::Alpha, Sizing::Length},
    {"NCHAR", FieldType::Alpha, Sizing::Length},
    {"NVARCHAR", FieldType::Alpha, Sizing::Length},
    {"ALPHANUMERIC", FieldType::Alpha, Sizing::Length},
    {"STRING", FieldType::Alpha, Sizing::Length},
    {"ALPHA", FieldType::Alpha, Sizing::Length},
    {"MEMO", FieldType::Memo, Sizing::Blob},
    {"LONGTEXT", FieldType::Memo, Sizing::Blob},
    {"NOTE", FieldType::Memo, Sizing::Blob},
    {"LONGCHAR", FieldType::Memo, Sizing::Blob},
    {"BYTE", FieldType::Short, Sizing::Fixed},
    {"TINYINT", FieldType::Short, Sizing::Fixed},
    {"SMALLINT", FieldType::Short, Sizing::Fixed},
    {"SHORT", FieldType::Short, Sizing::Fixed},
    {"INTEGER2", FieldType::Short, Sizing::Fixed},
    {"INT", FieldType::Long, Sizing::Fixed},
    {"INTEGER", FieldType::Long, Sizing::Fixed},
    {"LONG", FieldType::Long, Sizing::Fixed},
    {"INTEGER4", FieldType::Long, Sizing::Fixed},
    {"REAL", FieldType::Number, Sizing::Fixed},
    {"SINGLE", FieldType::Number, Sizing::Fixed},
    {"DOUBLE", FieldType::Number, Sizing::Fixed},
    {"FLOAT", FieldType::Number, Sizing::Fixed},
    {"FLOAT4", FieldType::Number, Sizing::Fixed},
    {"FLOAT8", FieldType::Number, Sizing::Fixed},
    {"IEEESINGLE", FieldType::Number, Sizing::Fixed},
    {"IEEEDOUBLE", FieldType::Number, Sizing::Fixed},
    {"NUMBER", FieldType::Number, Sizing::Fixed},
    {"NUMERIC", FieldType::Number, Sizing::Numeric},
    {"DECIMAL", FieldType::Bcd, Sizing::Decimal},
    {"DEC", FieldType::Bcd, Sizing::Decimal},
    {"CURRENCY", FieldType::Currency, Sizing::Fixed},
    {"MONEY", FieldType::Currency, Sizing::Fixed},
    {"DATE", FieldType::Date, Sizing::Fixed},
    {"TIME", FieldType::Time, Sizing::Fixed},
    {"DATETIME", FieldType::Timestamp, Sizing::Fixed},
    {"TIMESTAMP", FieldType::Timestamp, Sizing::Fixed},
    {"BIT", FieldType::Logical, Sizing::Fixed},
    {"LOGICAL", FieldType::Logical, Sizing::Fixed},
    {"YESNO", FieldType::Logical, Sizing::Fixed},
    {"BOOLEAN", FieldType::Logical, Sizing::Fixed},
    {"BOOL", FieldType::Logical, Sizing::Fixed},
    {"COUNTER", FieldType::AutoIncrement, Sizing::Counter},
    {"AUTOINCREMENT", FieldType::AutoIncrement, Sizing::Counter},
    {"AUTOINC", FieldType::AutoIncrement, Sizing::Counter},
    {"LONGBINARY", FieldType::Binary, Sizing::Blob},
    {"BLOB", FieldType::Binary, Sizing::Blob},
    {"OLEOBJECT", FieldType::Ole, Sizing::Blob},
    {"OLE", FieldType::Ole, Sizing::Blob},
    {"IMAGE", FieldType::Graphic, Sizing::Blob},
    {"GRAPHIC", FieldType::Graphic, Sizing::Blob},
    {"BINARY", FieldType::Bytes, Sizing::Length},
    {"VARBINARY", FieldType::Bytes, Sizing::Length},
    {"BYTES", FieldType::Bytes, Sizing::Length},
};

// The size byte holds this leader plus kBlobTail in a uint8_t, so the tail may take at most 15
// before the sum passes 255.
constexpr int kMaxLeader = 240;
constexpr int kBcdDigits = 32;

// No parenthesis gives an empty list, which sizedField() reads as "use the default". Empty
// parentheses are an error, because a number must follow the opening one.
std::vector<int> typeArguments(Parser& p) {
    std::vector<int> args;
    if (!p.takeSymbol("(")) return args;
    do args.push_back(p.number("型の大きさ"));
    while (p.takeSymbol(","));
    p.expectSymbol(")");
    return args;
}

// Both bounds are inclusive. The sizes have been read by the time this runs, so the reported
// position is that of the token after the closing parenthesis.
void checkRange(const Parser& p, const std::string& what, int value, int low, int high) {
    if (value < low || value > high)
        p.fail(what + " " + std::to_string(value) + " は " + std::to_string(low) + "〜" + std::to_string(high) +
               " の範囲で指定してください");
}

size_t argumentsAllowed(Sizing s) {
    switch (s) {
        case Sizing::Fixed:
        case Sizing::Counter:
            return 0;
        case Sizing::Length:
        case Sizing::Blob:
            return 1;
        case Sizing::Decimal:
        case Sizing::Numeric:
            return 2;
    }
    return 0;
}

Field sizedField(const Parser& p, const TypeName& t, const std::vector<int>& args, const std::string& typeText) {
    Field f;
    f.type = t.type;
    // Must come before the switch: it refuses surplus sizes that the cases below would otherwise
    // ignore, such as the second one in TEXT(20, 3).
    if (args.size() > argumentsAllowed(t.sizing))
        p.fail("型 " + typeText + " には" + (argumentsAllowed(t.sizing) ? "その数の大きさは" : "大きさを") +
               "指定できません");
    switch (t.sizing) {
        case Sizing::Fixed:
        case Sizing::Counter:
            break;
        case Sizing::Length:
            // The cast may wrap (300 becomes 44), but the range check on the next line then throws
            // and the field is discarded.
            f.sizeByte = uint8_t(args.empty() ? kMaxLength : args[0]);
            if (!args.empty()) checkRange(p, typeText + " の長さ", args[0], 1, kMaxLength);
            break;
        case Sizing::Blob: {
            // A memo needs at least one leader byte and defaults to kMemoLeader; the other blob
            // types may keep none in the record, which is their default. BLOB(20) gives 20 +
            // kBlobTail.
            const bool memo = t.type == FieldType::Memo;
            int leader = args.empty() ? (memo ? kMemoLeader : 0) : args[0];
            checkRange(p, typeText + " のレコード内の長さ", leader, memo ? 1 : 0, kMaxLeader);
            f.sizeByte = uint8_t(leader + kBlobTail);
            break;
        }
        case Sizing::Numeric:
            // Bare NUMERIC stays a Number field; NUMERIC(10, 2) turns into BCD and shares the
            // checks below.
            if (args.empty()) break;
            f.type = FieldType::Bcd;
            [[fallthrough]];
        case Sizing::Decimal: {
            if (!args.empty()) checkRange(p, typeText + " の桁数", args[0], 1, kBcdDigits);
            // Only the scale reaches the field; the precision is checked and then dropped.
            // DECIMAL(10, 2) stores 2, DECIMAL(10) stores 0, and DECIMAL(4, 5) is refused because
            // the scale may not exceed the precision.
            int scale = args.size() > 1 ? args[1] : 0;
            if (args.size() > 1) checkRange(p, typeText + " の小数桁数", scale, 0, args[0]);
            f.sizeByte = uint8_t(scale);
            break;
        }
    }
    return f;
}

// A column type with its size, e.g. TEXT(20), DECIMAL(10, 2), DOUBLE PRECISION.
Field parseType(Parser& p, const std::string& column) {
    const Token* t = p.peek();
    if (!t || t->kind != TokenKind::Word) p.fail("列「" + column + "」の型が必要です");
    const std::string word = asciiUpper(t->text);
    const auto* known =
        std::find_if(std::begin(kTypeNames), std::end(kTypeNames), [&](const TypeName& n) { return n.name == word; });
    if (known == std::end(kTypeNames)) p.fail("列「" + column + "」の型「" + std::string(t->text) + "」は使えません");
    p.takeWord(word);
    if (word == "DOUBLE") p.takeWord("PRECISION");
    // Caught before typeArguments() reads the parenthesis, so that COUNTER(1, 1) gets a message
    // about seed and step instead of the general one about sizes.
    if (known->sizing == Sizing::Counter && p.isSymbol("(")) p.fail("型 " + word + " の開始値と増分は指定できません");
    Field f = sizedField(p, *known, typeArguments(p), word);
    f.name = column;
    return f;
}

// Words that start a constraint we cannot keep in a Paradox table.
bool unsupportedConstraint(const std::string& word) {
    static const std::set<std::string> words = {"UNIQUE",  "DEFAULT",   "CHECK", "REFERENCES",
                                                "COLLATE", "GENERATED", "AS",    "FOREIGN"};
    return words.count(word) > 0;
}

}  // namespace

// NOT NULL is accepted but not kept: Paradox holds "required" in a .VAL file, and a table with
// one is read-only to this engine, which would make the new table useless.
ColumnDef parseColumn(Parser& p) {
    ColumnDef c;
    const std::string name = p.name("列名");
    c.field = parseType(p, name);
    // Constraints may come in any order. The loop ends at the first token it does not know,
    // normally a comma or closing parenthesis, and leaves it for the caller to accept or refuse.
    for (;;) {
        if (p.takeWord("NOT")) {
            p.expectWord("NULL");
        } else if (p.takeWord("NULL")) {
            // the default anyway
        } else if (p.takeWord("CONSTRAINT")) {
            p.name("制約名");
        } else if (p.takeWord("PRIMARY")) {
            p.expectWord("KEY");
            // ASC is taken and ignored, being the order a key has anyway; DESC is an error rather
            // than silently dropped.
            if (!p.takeWord("ASC") && p.takeWord("DESC")) p.fail("降順のキーには対応していません");
            c.primaryKey = true;
        } else if (unsupportedConstraint(p.nextWord())) {
            p.fail("列の制約 " + p.nextWord() + " には対応していません");
        } else {
            return c;
        }
    }
}

// Consumes nothing. A column whose name is one of these words has to be quoted, as in [CHECK], or
// it is read as a constraint.
bool startsTableConstraint(const Parser& p) {
    return p.isWord("CONSTRAINT") || p.isWord("PRIMARY") || p.isWord("UNIQUE") || p.isWord("FOREIGN") ||
           p.isWord("CHECK");
}

namespace {

// [CONSTRAINT x] PRIMARY KEY (a, b): the key's column names.
std::vector<std::string> parseTableConstraint(Parser& p) {
    if (p.takeWord("CONSTRAINT")) p.name("制約名");
    if (!p.takeWord("PRIMARY")) p.fail("表の制約 " + p.nextWord() + " には対応していません");
    p.expectWord("KEY");
    p.expectSymbol("(");
    std::vector<std::string> names;
    do {
        names.push_back(p.name("キーの列名"));
        if (!p.takeWord("ASC") && p.takeWord("DESC")) p.fail("降順のキーには対応していません");
    } while (p.takeSymbol(","));
    p.expectSymbol(")");
    return names;
}

}  // namespace

// Gives the first match, ignoring case, or -1. checkUniqueNames() and keyCount() both rely on
// getting the first.
int columnIndex(const std::vector<Field>& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (text::equalIgnoreCase(fields[i].name, name)) return int(i);
    return -1;
}

// A repeated name finds its earlier twin: in ID, Name, id the third column looks itself up, gets 0
// instead of 2, and is refused.
void checkUniqueNames(const std::vector<Field>& fields) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (columnIndex(fields, fields[i].name) != int(i))
            throw SqlError("列名「" + fields[i].name + "」が 2 回使われています。");
}

namespace {

// Paradox keys are the leading fields, in order: the key must name exactly the first columns.
int keyCount(const std::vector<Field>& fields, const std::vector<std::string>& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        const int at = columnIndex(fields, key[i]);
        if (at < 0) throw SqlError("主キーの列「" + key[i] + "」がありません。");
        // With columns a, b, c the key (a, b) gives 2, while (b, a) fails at once since b is at 1.
        // A repeated column fails too: in (a, a) the second a is at 0, not 1. An empty key gives
        // 0, a table without a key.
        if (at != int(i))
            throw SqlError("主キーの列「" + key[i] + "」はテーブルの先頭から " + std::to_string(i + 1) +
                           " 番目の列にしてください (Paradox のキーは先頭のフィールドです)。");
        if (isBlobType(fields[i].type))
            throw SqlError("列「" + key[i] + "」の型 (" + fieldTypeName(fields[i].type) + ") は主キーにできません。");
    }
    return int(key.size());
}

}  // namespace

void parseTableOptions(Parser& p, TableDef& def) {
    if (!p.takeWord("WITH")) return;
    p.expectSymbol("(");
    do {
        if (!p.takeWord("BLOCKSIZE")) p.fail("テーブルのオプションは BLOCKSIZE だけです");
        // Zero stands for "not given yet", which is why an explicit 0 is refused below: it would
        // look like a missing option.
        if (def.blockSizeKiB) p.fail("BLOCKSIZE が 2 回指定されています");
        p.expectSymbol("=");
        def.blockSizeKiB = p.number("BLOCKSIZE (KiB)");
        if (def.blockSizeKiB == 0) p.fail("BLOCKSIZE には 1 以上を指定してください");
    } while (p.takeSymbol(","));
    p.expectSymbol(")");
}

TableDef parseColumns(Parser& p) {
    TableDef def;
    // Kept apart to notice a key given both ways. Several columns marked PRIMARY KEY together form
    // one key, in column order.
    std::vector<std::string> inlineKey, tableKey;
    p.expectSymbol("(");
    do {
        if (startsTableConstraint(p)) {
            if (!tableKey.empty()) p.fail("主キーが 2 回指定されています");
            tableKey = parseTableConstraint(p);
            // In a do-while this jumps to the condition, so the comma after the constraint is
            // still consumed.
            continue;
        }
        ColumnDef c = parseColumn(p);
        if (c.primaryKey) inlineKey.push_back(c.field.name);
        def.fields.push_back(c.field);
    } while (p.takeSymbol(","));
    p.expectSymbol(")");
    if (!inlineKey.empty() && !tableKey.empty()) throw SqlError("主キーが列と表の制約の両方で指定されています。");
    if (def.fields.empty()) throw SqlError("テーブルには列が 1 つ以上必要です。");
    // Runs before keyCount(), which looks key columns up by name and needs each name to mean one
    // column. Both wait for the end of the list because a constraint may stand before the columns
    // it names.
    checkUniqueNames(def.fields);
    def.keyFieldCount = keyCount(def.fields, tableKey.empty() ? inlineKey : tableKey);
    return def;
}

// ---------------------------------------------------------------------------------------------
// SELECT ... INTO

std::optional<IntoClause> findInto(std::string_view sql) {
    Parser p(sql);
    if (!p.isWord("SELECT") && !p.isWord("WITH")) return std::nullopt;
    static const std::set<std::string> verbs = {"SELECT", "INSERT", "REPLACE", "UPDATE", "DELETE"};
    std::string verb;  // the last statement word outside parentheses: WITH ... INSERT INTO is no SELECT INTO
    // Depth keeps subqueries and the bodies of WITH tables from changing `verb` or offering an
    // INTO of their own.
    for (int depth = 0; !p.atEnd(); p.skip()) {
        if (p.isSymbol("("))
            ++depth;
        else if (p.isSymbol(")"))
            --depth;
        else if (depth == 0 && verbs.count(p.nextWord()))
            verb = p.nextWord();
        else if (depth == 0 && verb == "SELECT" && p.isWord("INTO")) {
            IntoClause into;
            // runDdl() cuts the text from start to end and runs the rest as the query. In "SELECT
            // a INTO t FROM s" start is 9, at INTO, and end is 16, at FROM, which leaves the query
            // "SELECT a FROM s" apart from extra spaces.
            into.start = p.offset();
            p.takeWord("INTO");
            into.table = p.name("INTO の後にテーブル名");
            if (p.isWord("IN")) p.fail("別のデータベースへの SELECT ... INTO には対応していません");
            into.end = p.offset();
            return into;
        }
    }
    return std::nullopt;
}

}  // namespace pdx::sql::ddl
