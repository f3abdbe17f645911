// DDL carried out on the table files.
//
// SQLite never sees these statements: its virtual tables cannot be created, dropped or altered
// through SQL in a way that reaches the files, so the engine does the work and then brings the
// connection's catalogue in line with the folder.
//
// Crash safety, statement by statement:
// - CREATE TABLE and SELECT ... INTO create the files through createTable's journal.
// - DROP TABLE removes the .DB first (see dropTableFiles).
// - ALTER TABLE builds the new table in a scratch folder beside the old one and then
//   overwrites the old files with the new bytes in one journaled Transaction, so that the
//   next open of the table finds either the old table or the new one.
#include "ddl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "engine/paradox/bytes.h"
#include "engine/paradox/catalog.h"
#include "engine/paradox/create.h"
#include "engine/error.h"
#include "engine/paradox/file.h"
#include "engine/paradox/header.h"
#include "engine/paradox/table.h"
#include "engine/paradox/transaction.h"
#include "engine/paradox/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/jet/messages.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/text/codepage.h"

namespace pdx::sql {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

size_t characterCount(std::string_view utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---------------------------------------------------------------------------------------------
// Reading the statement

// The significant tokens of one statement, read front to back.
class Parser {
public:
    explicit Parser(std::string_view sql) : sql_(sql) {
        for (const Token& t : tokenize(sql))
            if (isSignificant(t)) tokens_.push_back(t);
        while (!tokens_.empty() && tokens_.back().text == ";") tokens_.pop_back();
    }

    std::string_view sql() const { return sql_; }
    bool atEnd() const { return pos_ >= tokens_.size(); }
    void skip() { ++pos_; }
    const Token* peek(size_t ahead = 0) const { return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr; }
    size_t offset() const { return atEnd() ? sql_.size() : tokens_[pos_].offset; }

    bool isWord(std::string_view word, size_t ahead = 0) const {
        const Token* t = peek(ahead);
        return t && t->kind == TokenKind::Word && upper(t->text) == word;
    }
    bool takeWord(std::string_view word) {
        if (!isWord(word)) return false;
        ++pos_;
        return true;
    }
    void expectWord(std::string_view word) {
        if (!takeWord(word)) fail(std::string(word) + " が必要です");
    }
    bool isSymbol(std::string_view symbol) const {
        const Token* t = peek();
        return t && t->kind == TokenKind::Symbol && t->text == symbol;
    }
    bool takeSymbol(std::string_view symbol) {
        if (!isSymbol(symbol)) return false;
        ++pos_;
        return true;
    }
    void expectSymbol(std::string_view symbol) {
        if (!takeSymbol(symbol)) fail("「" + std::string(symbol) + "」が必要です");
    }
    // The next token in upper case, for messages and keyword tests; empty at the end.
    std::string nextWord() const { return peek() && peek()->kind == TokenKind::Word ? upper(peek()->text) : std::string(); }

    // A table or column name: a word or a "quoted name".
    std::string name(const std::string& what) {
        const Token* t = peek();
        if (!t || (t->kind != TokenKind::Word && t->kind != TokenKind::QuotedName && t->kind != TokenKind::Bracketed &&
                   t->kind != TokenKind::Backquoted))
            fail(what + "が必要です");
        ++pos_;
        if (isSymbol(".")) fail("「" + std::string(t->text) + ".」のような修飾された名前は使えません");
        return t->kind == TokenKind::Word ? std::string(t->text) : unquote(t->text);
    }

    int number(const std::string& what) {
        const Token* t = peek();
        if (!t || t->kind != TokenKind::Number || t->text.find_first_not_of("0123456789") != std::string_view::npos ||
            t->text.size() > 6)
            fail(what + "には整数を指定してください");
        ++pos_;
        return std::stoi(std::string(t->text));
    }

    void expectEnd() {
        if (!atEnd()) fail("余分な語句があります");
    }

    // Where the reading stopped, for messages.
    std::string where() const {
        const std::string at = "位置 " + std::to_string(characterCount(sql_.substr(0, offset())) + 1);
        if (atEnd()) return "文の終わり、" + at;
        return "「" + std::string(peek()->text) + "」の付近、" + at;
    }
    [[noreturn]] void fail(const std::string& message) const { throw SqlError(message + " (" + where() + ")。"); }

private:
    static std::string unquote(std::string_view quoted) {
        const char close = quoted.front() == '[' ? ']' : quoted.front();
        std::string s;
        for (size_t i = 1; i + 1 < quoted.size(); ++i) {
            s += quoted[i];
            if (quoted[i] == close && quoted[i + 1] == close) ++i;
        }
        return s;
    }

    std::string_view sql_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Column types

enum class Sizing {
    Fixed,    // no size
    Length,   // (n) bytes, 1..255, default 255
    Blob,     // (n) leader bytes kept in the record
    Decimal,  // (p[, s]): BCD with s decimals
    Numeric,  // bare: Number; with a size: as Decimal
    Counter,  // no seed or step
};

struct TypeName {
    std::string_view name;
    FieldType type;
    Sizing sizing;
};

// The Jet type names and their synonyms, plus the names the paradox module declares, so that a
// table's own column types read back.
constexpr TypeName kTypeNames[] = {
    {"TEXT", FieldType::Alpha, Sizing::Length},        {"CHAR", FieldType::Alpha, Sizing::Length},
    {"CHARACTER", FieldType::Alpha, Sizing::Length},   {"VARCHAR", FieldType::Alpha, Sizing::Length},
    {"NCHAR", FieldType::Alpha, Sizing::Length},       {"NVARCHAR", FieldType::Alpha, Sizing::Length},
    {"ALPHANUMERIC", FieldType::Alpha, Sizing::Length}, {"STRING", FieldType::Alpha, Sizing::Length},
    {"ALPHA", FieldType::Alpha, Sizing::Length},       {"MEMO", FieldType::Memo, Sizing::Blob},
    {"LONGTEXT", FieldType::Memo, Sizing::Blob},       {"NOTE", FieldType::Memo, Sizing::Blob},
    {"LONGCHAR", FieldType::Memo, Sizing::Blob},       {"BYTE", FieldType::Short, Sizing::Fixed},
    {"TINYINT", FieldType::Short, Sizing::Fixed},      {"SMALLINT", FieldType::Short, Sizing::Fixed},
    {"SHORT", FieldType::Short, Sizing::Fixed},        {"INTEGER2", FieldType::Short, Sizing::Fixed},
    {"INT", FieldType::Long, Sizing::Fixed},           {"INTEGER", FieldType::Long, Sizing::Fixed},
    {"LONG", FieldType::Long, Sizing::Fixed},          {"INTEGER4", FieldType::Long, Sizing::Fixed},
    {"REAL", FieldType::Number, Sizing::Fixed},        {"SINGLE", FieldType::Number, Sizing::Fixed},
    {"DOUBLE", FieldType::Number, Sizing::Fixed},      {"FLOAT", FieldType::Number, Sizing::Fixed},
    {"FLOAT4", FieldType::Number, Sizing::Fixed},      {"FLOAT8", FieldType::Number, Sizing::Fixed},
    {"IEEESINGLE", FieldType::Number, Sizing::Fixed},  {"IEEEDOUBLE", FieldType::Number, Sizing::Fixed},
    {"NUMBER", FieldType::Number, Sizing::Fixed},      {"NUMERIC", FieldType::Number, Sizing::Numeric},
    {"DECIMAL", FieldType::Bcd, Sizing::Decimal},      {"DEC", FieldType::Bcd, Sizing::Decimal},
    {"CURRENCY", FieldType::Currency, Sizing::Fixed},  {"MONEY", FieldType::Currency, Sizing::Fixed},
    {"DATE", FieldType::Date, Sizing::Fixed},          {"TIME", FieldType::Time, Sizing::Fixed},
    {"DATETIME", FieldType::Timestamp, Sizing::Fixed}, {"TIMESTAMP", FieldType::Timestamp, Sizing::Fixed},
    {"BIT", FieldType::Logical, Sizing::Fixed},        {"LOGICAL", FieldType::Logical, Sizing::Fixed},
    {"YESNO", FieldType::Logical, Sizing::Fixed},      {"BOOLEAN", FieldType::Logical, Sizing::Fixed},
    {"BOOL", FieldType::Logical, Sizing::Fixed},       {"COUNTER", FieldType::AutoIncrement, Sizing::Counter},
    {"AUTOINCREMENT", FieldType::AutoIncrement, Sizing::Counter}, {"AUTOINC", FieldType::AutoIncrement, Sizing::Counter},
    {"LONGBINARY", FieldType::Binary, Sizing::Blob},   {"BLOB", FieldType::Binary, Sizing::Blob},
    {"OLEOBJECT", FieldType::Ole, Sizing::Blob},       {"OLE", FieldType::Ole, Sizing::Blob},
    {"IMAGE", FieldType::Graphic, Sizing::Blob},       {"GRAPHIC", FieldType::Graphic, Sizing::Blob},
    {"BINARY", FieldType::Bytes, Sizing::Length},      {"VARBINARY", FieldType::Bytes, Sizing::Length},
    {"BYTES", FieldType::Bytes, Sizing::Length},
};

constexpr int kMaxLength = 255;
constexpr int kMaxLeader = 240;
// Short memos live wholly in the record, so a small leader spares the .MB for them; 10 bytes
// keeps the record small while holding a short note or code.
constexpr int kMemoLeader = 10;
constexpr int kBlobTail = 10;
constexpr int kBcdDigits = 32;

std::vector<int> typeArguments(Parser& p) {
    std::vector<int> args;
    if (!p.takeSymbol("(")) return args;
    do args.push_back(p.number("型の大きさ"));
    while (p.takeSymbol(","));
    p.expectSymbol(")");
    return args;
}

void checkRange(const Parser& p, const std::string& what, int value, int low, int high) {
    if (value < low || value > high)
        p.fail(what + " " + std::to_string(value) + " は " + std::to_string(low) + "〜" + std::to_string(high) +
               " の範囲で指定してください");
}

size_t argumentsAllowed(Sizing s) {
    switch (s) {
        case Sizing::Fixed:
        case Sizing::Counter: return 0;
        case Sizing::Length:
        case Sizing::Blob: return 1;
        case Sizing::Decimal:
        case Sizing::Numeric: return 2;
    }
    return 0;
}

Field sizedField(const Parser& p, const TypeName& t, const std::vector<int>& args, const std::string& typeText) {
    Field f;
    f.type = t.type;
    if (args.size() > argumentsAllowed(t.sizing))
        p.fail("型 " + typeText + " には" + (argumentsAllowed(t.sizing) ? "その数の大きさは" : "大きさを") + "指定できません");
    switch (t.sizing) {
        case Sizing::Fixed:
        case Sizing::Counter:
            break;
        case Sizing::Length:
            f.sizeByte = uint8_t(args.empty() ? kMaxLength : args[0]);
            if (!args.empty()) checkRange(p, typeText + " の長さ", args[0], 1, kMaxLength);
            break;
        case Sizing::Blob: {
            const bool memo = t.type == FieldType::Memo;
            int leader = args.empty() ? (memo ? kMemoLeader : 0) : args[0];
            checkRange(p, typeText + " のレコード内の長さ", leader, memo ? 1 : 0, kMaxLeader);
            f.sizeByte = uint8_t(leader + kBlobTail);
            break;
        }
        case Sizing::Numeric:
            if (args.empty()) break;
            f.type = FieldType::Bcd;
            [[fallthrough]];
        case Sizing::Decimal: {
            if (!args.empty()) checkRange(p, typeText + " の桁数", args[0], 1, kBcdDigits);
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
    const std::string word = upper(t->text);
    const auto* known = std::find_if(std::begin(kTypeNames), std::end(kTypeNames), [&](const TypeName& n) { return n.name == word; });
    if (known == std::end(kTypeNames)) p.fail("列「" + column + "」の型「" + std::string(t->text) + "」は使えません");
    p.takeWord(word);
    if (word == "DOUBLE") p.takeWord("PRECISION");
    if (known->sizing == Sizing::Counter && p.isSymbol("("))
        p.fail("型 " + word + " の開始値と増分は指定できません");
    Field f = sizedField(p, *known, typeArguments(p), word);
    f.name = column;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Column and table definitions

struct ColumnDef {
    Field field;
    bool primaryKey = false;
};

// Words that start a constraint we cannot keep in a Paradox table.
bool unsupportedConstraint(const std::string& word) {
    static const std::set<std::string> words = {"UNIQUE", "DEFAULT", "CHECK", "REFERENCES", "COLLATE", "GENERATED", "AS", "FOREIGN"};
    return words.count(word) > 0;
}

// NOT NULL is accepted but not kept: Paradox holds "required" in a .VAL file, and a table with
// one is read-only to this engine, which would make the new table useless.
ColumnDef parseColumn(Parser& p) {
    ColumnDef c;
    const std::string name = p.name("列名");
    c.field = parseType(p, name);
    for (;;) {
        if (p.takeWord("NOT")) {
            p.expectWord("NULL");
        } else if (p.takeWord("NULL")) {
            // the default anyway
        } else if (p.takeWord("CONSTRAINT")) {
            p.name("制約名");
        } else if (p.takeWord("PRIMARY")) {
            p.expectWord("KEY");
            if (!p.takeWord("ASC") && p.takeWord("DESC")) p.fail("降順のキーには対応していません");
            c.primaryKey = true;
        } else if (unsupportedConstraint(p.nextWord())) {
            p.fail("列の制約 " + p.nextWord() + " には対応していません");
        } else {
            return c;
        }
    }
}

bool startsTableConstraint(const Parser& p) {
    return p.isWord("CONSTRAINT") || p.isWord("PRIMARY") || p.isWord("UNIQUE") || p.isWord("FOREIGN") || p.isWord("CHECK");
}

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

struct TableDef {
    std::vector<Field> fields;
    int keyFieldCount = 0;
};

int columnIndex(const std::vector<Field>& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (equalIgnoreCase(fields[i].name, name)) return int(i);
    return -1;
}

void checkUniqueNames(const std::vector<Field>& fields) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (columnIndex(fields, fields[i].name) != int(i)) throw SqlError("列名「" + fields[i].name + "」が 2 回使われています。");
}

// Paradox keys are the leading fields, in order: the key must name exactly the first columns.
int keyCount(const std::vector<Field>& fields, const std::vector<std::string>& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        const int at = columnIndex(fields, key[i]);
        if (at < 0) throw SqlError("主キーの列「" + key[i] + "」がありません。");
        if (at != int(i))
            throw SqlError("主キーの列「" + key[i] + "」はテーブルの先頭から " + std::to_string(i + 1) +
                           " 番目の列にしてください (Paradox のキーは先頭のフィールドです)。");
        if (isBlobType(fields[i].type))
            throw SqlError("列「" + key[i] + "」の型 (" + fieldTypeName(fields[i].type) + ") は主キーにできません。");
    }
    return int(key.size());
}

TableDef parseColumns(Parser& p) {
    TableDef def;
    std::vector<std::string> inlineKey, tableKey;
    p.expectSymbol("(");
    do {
        if (startsTableConstraint(p)) {
            if (!tableKey.empty()) p.fail("主キーが 2 回指定されています");
            tableKey = parseTableConstraint(p);
            continue;
        }
        ColumnDef c = parseColumn(p);
        if (c.primaryKey) inlineKey.push_back(c.field.name);
        def.fields.push_back(c.field);
    } while (p.takeSymbol(","));
    p.expectSymbol(")");
    if (!inlineKey.empty() && !tableKey.empty()) throw SqlError("主キーが列と表の制約の両方で指定されています。");
    if (def.fields.empty()) throw SqlError("テーブルには列が 1 つ以上必要です。");
    checkUniqueNames(def.fields);
    def.keyFieldCount = keyCount(def.fields, tableKey.empty() ? inlineKey : tableKey);
    return def;
}

// ---------------------------------------------------------------------------------------------
// The folder's files

// A table's files: the .DB, its indexes, blobs, validity checks, view settings, family and a
// journal of an interrupted change.
bool isTableFile(const std::string& extension) {
    const std::string e = upper(extension);
    static const std::set<std::string> fixed = {".DB", ".PX", ".MB", ".VAL", ".TV", ".FAM", ".DB-JOURNAL"};
    if (fixed.count(e)) return true;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const bool index = e.size() == 4 && (e[1] == 'X' || e[1] == 'Y');
    return index && ((hex(e[2]) && hex(e[3])) || (e[2] == 'G' && alnum(e[3])));
}

// Every file of the folder named `stem` (any case) that belongs to a table of that name.
std::vector<fs::path> tableFiles(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (equalIgnoreCase(p.stem().string(), stem) && isTableFile(p.extension().string()) && !it->is_directory(ec))
            found.push_back(p);
    }
    if (ec) throw SqlError("フォルダ " + folder.string() + " を読めません: " + ec.message());
    return found;
}

bool hasDataFile(const std::vector<fs::path>& files) {
    return std::any_of(files.begin(), files.end(), [](const fs::path& p) { return equalIgnoreCase(p.extension().string(), ".db"); });
}

void removeFile(const fs::path& p) {
    beforeWrite("remove");
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) throw IoError(p.string() + ": cannot remove: " + ec.message());
}

// The .DB goes first: from then on the name is no table, and what is left are companions
// without a table, which CREATE TABLE clears away. Removing the companions first would leave,
// after a crash, a table that is listed but has lost its index or its blobs.
void dropTableFiles(const fs::path& db) {
    const auto folder = db.parent_path();
    const auto rest = tableFiles(folder, db.stem().string());
    removeFile(db);
    syncFolder(folder);
    for (const auto& p : rest)
        if (p != db) removeFile(p);
    syncFolder(folder);
}

// Companions left by an interrupted DROP would otherwise join a new table of the same name
// (an old .MB, or index files that would make it read-only).
void clearLeftovers(const fs::path& folder, const std::string& stem) {
    const auto files = tableFiles(folder, stem);
    for (const auto& p : files) removeFile(p);
    if (!files.empty()) syncFolder(folder);
}

void checkTableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") throw SqlError("テーブル名「" + name + "」は使えません。");
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\') throw SqlError("テーブル名「" + name + "」にはファイル名に使えない文字があります。");
}

// The catalogue entry of an existing table; throws when there is none.
CatalogEntry existingTable(const Connection& conn, const std::string& name) {
    std::vector<CatalogEntry> catalog;
    try {
        catalog = listTables(conn.folder());
    } catch (const std::exception& e) {
        throw SqlError("フォルダを読めません: " + std::string(e.what()));
    }
    const CatalogEntry* entry = findTable(catalog, name);
    if (!entry) throw SqlError("テーブル「" + name + "」が見つかりません。");
    return *entry;
}

bool tableExists(const Connection& conn, const std::string& name) { return hasDataFile(tableFiles(conn.folder(), name)); }

void createNewTable(const Connection& conn, const std::string& name, const TableDef& def) {
    checkTableName(name);
    if (tableExists(conn, name)) throw SqlError("テーブル「" + name + "」は既にあります。");
    try {
        clearLeftovers(conn.folder(), name);
        createTable(conn.folder() / (name + ".DB"), def.fields, CreateOptions{def.keyFieldCount});
    } catch (const ValueError& e) {
        throw SqlError("テーブル「" + name + "」を作成できません: " + std::string(e.what()));
    } catch (const Error& e) {
        throw SqlError(engineMessage(e));
    }
}


// ---------------------------------------------------------------------------------------------
// Rewriting a table with other columns

// A hidden folder beside the table for building its new form. One left by a crash is cleared
// by the next rewrite of the same table.
class ScratchFolder {
public:
    ScratchFolder(const fs::path& folder, const std::string& stem) : path_(folder / (".pdx-rewrite-" + stem)) {
        std::error_code ec;
        if (fs::exists(path_, ec)) removeAll();
        beforeWrite("create folder");
        if (!fs::create_directory(path_, ec)) throw IoError(path_.string() + ": cannot create the folder: " + ec.message());
    }
    ~ScratchFolder() {
        try {
            removeAll();
        } catch (...) {
            // Left for the next rewrite to clear; it is no table and does not show.
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    void removeAll() {
        std::error_code ec;
        for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) removeFile(it->path());
        removeFile(path_);
    }
    fs::path path_;
};

// Fills `to` with every record of `from`, matching fields by name; a new field is NULL, which
// for an autoincrement field numbers the records.
void copyRecords(const fs::path& from, const fs::path& to) {
    Table source(from);
    TableWriter target(to);
    std::vector<int> sourceField;
    for (const auto& f : target.schema().fields) sourceField.push_back(source.schema().indexOf(f.name));
    for (int64_t i = 0; i < source.recordCount(); ++i) {
        const auto record = source.record(i);
        std::vector<Value> values;
        for (int at : sourceField) values.push_back(at < 0 ? Value{} : record[size_t(at)]);
        target.insert(values);
    }
    target.commit();
}

std::string wholeFile(const fs::path& p) {
    File f(p);
    return f.read(0, f.size());
}

// Numbers already given out stay given out, even those of deleted records.
void keepAutoIncrement(std::string& db, const Schema& oldSchema, const Schema& newSchema, uint32_t oldCounter) {
    const bool kept = std::any_of(newSchema.fields.begin(), newSchema.fields.end(), [&](const Field& f) {
        return f.type == FieldType::AutoIncrement && oldSchema.indexOf(f.name) >= 0;
    });
    if (!kept || db.size() < size_t(hdr::AutoIncrement + 4)) return;
    auto* p = reinterpret_cast<uint8_t*>(db.data()) + hdr::AutoIncrement;
    putLe32(p, std::max(le32(p), oldCounter));
}

void overwrite(Transaction& tx, const fs::path& target, bool exists, const std::string& bytes) {
    const int file = tx.addFile(target, !exists);
    tx.write(file, 0, bytes);
    tx.truncate(file, bytes.size());
}

// The old table's files take the new table's bytes in one journaled commit: until the journal
// is complete nothing in place has changed, and after that the table's next open plays the
// journal back unless the commit finished. Companions the new table does without go after.
void replaceTable(const fs::path& db, const fs::path& draft, const Table& old, const Schema& newSchema) {
    std::string dbBytes = wholeFile(draft);
    keepAutoIncrement(dbBytes, old.schema(), newSchema, old.header().autoIncrement);
    Transaction tx(db);
    overwrite(tx, db, true, dbBytes);
    std::vector<fs::path> unused;
    for (const char* ext : {".PX", ".MB"}) {
        const auto next = findCompanion(draft, ext);
        const auto current = findCompanion(db, ext);
        auto target = db;
        if (next) overwrite(tx, current ? *current : target.replace_extension(ext), current.has_value(), wholeFile(*next));
        else if (current) unused.push_back(*current);
    }
    tx.commit();
    // View settings and family lists describe the old columns.
    for (const auto& p : tableFiles(db.parent_path(), db.stem().string())) {
        const std::string e = upper(p.extension().string());
        if (e == ".TV" || e == ".FAM") unused.push_back(p);
    }
    for (const auto& p : unused) removeFile(p);
    if (!unused.empty()) syncFolder(db.parent_path());
}

void rewriteTable(const fs::path& db, const std::vector<Field>& fields) {
    Table old(db);
    if (auto why = readOnlyReason(db, old.header()); !why.empty())
        throw SqlError("テーブル「" + old.name() + "」は変更できません: " + why);
    ScratchFolder scratch(db.parent_path(), db.stem().string());
    const fs::path draft = scratch.path() / db.filename();
    createTable(draft, fields, CreateOptions{old.schema().keyFieldCount, old.codePage()});
    copyRecords(db, draft);
    replaceTable(db, draft, old, Schema{fields, old.schema().keyFieldCount});
}

// ---------------------------------------------------------------------------------------------
// SELECT ... INTO

struct ColumnValues {
    bool ints = false, reals = false, texts = false, blobs = false;
    int64_t low = 0, high = 0;
    size_t longest = 0;  // bytes of the longest text (in code page 932) or blob
};

using Row = std::vector<sqlite3_value*>;

struct Rows {
    std::vector<Row> rows;
    ~Rows() {
        for (auto& r : rows)
            for (auto* v : r) sqlite3_value_free(v);
    }
};

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

size_t codePageLength(const text::Codec& codec, sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    std::string_view s(t ? t : "", size_t(sqlite3_value_bytes(v)));
    try {
        return codec.fromUtf8(s).size();
    } catch (const Error&) {
        return s.size();  // the insert reports the character the code page lacks
    }
}

ColumnValues survey(const Rows& rows, size_t column, const text::Codec& codec) {
    ColumnValues c;
    bool first = true;
    for (const auto& row : rows.rows) {
        sqlite3_value* v = row[column];
        const int type = sqlite3_value_type(v);
        if (type == SQLITE_NULL) continue;
        if (type == SQLITE_INTEGER) {
            const int64_t n = sqlite3_value_int64(v);
            c.low = first ? n : std::min(c.low, n);
            c.high = first ? n : std::max(c.high, n);
            first = false;
        }
        c.ints |= type == SQLITE_INTEGER;
        c.reals |= type == SQLITE_FLOAT;
        c.texts |= type == SQLITE_TEXT;
        c.blobs |= type == SQLITE_BLOB;
        c.longest = std::max(c.longest, type == SQLITE_BLOB ? size_t(sqlite3_value_bytes(v)) : codePageLength(codec, v));
    }
    return c;
}

bool fitsLong(const ColumnValues& c) { return c.low > INT32_MIN && c.high <= INT32_MAX; }

// A field for a column computed by an expression, chosen by the values it gave.
Field fieldForValues(const ColumnValues& c) {
    Field f;
    if (c.blobs) {
        f.type = FieldType::Binary;
        f.sizeByte = kBlobTail;
    } else if (c.texts || !(c.ints || c.reals)) {
        const bool memo = c.longest > size_t(kMaxLength);
        f.type = memo ? FieldType::Memo : FieldType::Alpha;
        f.sizeByte = uint8_t(memo ? kMemoLeader + kBlobTail : std::max<size_t>(c.longest, 1));
    } else if (c.reals || !fitsLong(c)) {
        f.type = FieldType::Number;
    } else {
        f.type = FieldType::Long;
    }
    return f;
}

// Whether the values a column gave can all go into `f` (a UNION may bring others than its
// first table's column holds).
bool holdsValues(const Field& f, const ColumnValues& c) {
    const bool numbers = c.ints || c.reals;
    switch (f.type) {
        case FieldType::Alpha: return !c.blobs && c.longest <= f.sizeByte;
        case FieldType::Memo: return !c.blobs;
        case FieldType::Bytes: return !c.texts && !numbers && c.longest <= f.sizeByte;
        case FieldType::Short: return !c.texts && !c.blobs && !c.reals && c.low >= -32767 && c.high <= 32767;
        case FieldType::Long:
        case FieldType::AutoIncrement: return !c.texts && !c.blobs && !c.reals && fitsLong(c);
        case FieldType::Number:
        case FieldType::Currency:
        case FieldType::Bcd: return !c.texts && !c.blobs;
        case FieldType::Logical: return !c.texts && !c.blobs && !c.reals;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::Timestamp: return !numbers && !c.blobs;
        default: return !c.texts && !numbers;
    }
}

// The field a result column came from, when it is a column of one of the folder's tables.
std::optional<Field> originField(sqlite3_stmt* st, int column, const Connection& conn, std::map<std::string, Schema>& schemas) {
    const char* table = sqlite3_column_table_name(st, column);
    const char* origin = sqlite3_column_origin_name(st, column);
    if (!table || !origin) return std::nullopt;
    if (!schemas.count(table)) {
        const auto catalog = listTables(conn.folder());
        const CatalogEntry* entry = findTable(catalog, table);
        schemas[table] = entry ? Table(entry->path).schema() : Schema{};
    }
    const Schema& schema = schemas[table];
    const int at = schema.indexOf(origin);
    if (at < 0) return std::nullopt;
    Field f = schema.fields[size_t(at)];
    if (f.type == FieldType::AutoIncrement) f.type = FieldType::Long;  // the copy numbers nothing itself
    return f;
}

// SQLite names an unnamed expression by its text; one that cannot be a Paradox field name gets
// a Jet-style ExprNNNN instead.
std::string fieldName(const char* columnName, int& exprNumber) {
    std::string name = columnName ? columnName : "";
    const bool usable = !name.empty() && name.front() != ' ' && name != "#" && name.find("->") == std::string::npos &&
                        name.find_first_of("[]{}()\"") == std::string::npos;
    if (usable) return name;
    return "Expr" + std::to_string(exprNumber++);
}

std::vector<Field> resultFields(sqlite3_stmt* st, const Rows& rows, const Connection& conn) {
    const text::Codec codec(932);
    std::map<std::string, Schema> schemas;
    std::vector<Field> fields;
    int exprNumber = 1000;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const ColumnValues values = survey(rows, size_t(i), codec);
        auto origin = engineCall([&] { return originField(st, i, conn, schemas); });
        Field f = origin && holdsValues(*origin, values) ? *origin : fieldForValues(values);
        f.name = fieldName(sqlite3_column_name(st, i), exprNumber);
        if (characterCount(f.name) > 25)
            throw SqlError("列名「" + f.name + "」が長すぎます (フィールド名は 25 文字まで)。AS で短い名前を付けてください。");
        fields.push_back(f);
    }
    checkUniqueNames(fields);
    return fields;
}

void prepare(sqlite3* db, const std::string& sql, Statement& s) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s.st, nullptr) != SQLITE_OK)
        throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
}

// The user's SELECT: one statement, with no parameters left without a value.
void prepareSelect(sqlite3* db, const std::string& sql, Statement& s) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s.st, &tail) != SQLITE_OK)
        throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
    if (!s.st) throw SqlError("SQL 文が空です。");
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
        throw SqlError("一度に実行できる SQL 文は 1 つだけです。");
    if (sqlite3_bind_parameter_count(s.st) > 0) {
        const char* name = sqlite3_bind_parameter_name(s.st, 1);
        throw SqlError("パラメータ " + std::string(name ? name : "?") + " に値が指定されていません。");
    }
}

void collect(sqlite3* db, sqlite3_stmt* st, Rows& out) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
        out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
}

// One SQL transaction, so that the paradox module writes every row in one commit.
void insertRows(sqlite3* db, const std::string& table, const Rows& rows, size_t columns) {
    std::string sql = "INSERT INTO main." + quotedName(table) + " VALUES (";
    for (size_t i = 0; i < columns; ++i) sql += i ? ", ?" : "?";
    Statement s;
    prepare(db, sql + ")", s);
    exec(db, "BEGIN");
    try {
        for (const auto& row : rows.rows) {
            for (size_t i = 0; i < columns; ++i) sqlite3_bind_value(s.st, int(i + 1), row[i]);
            if (sqlite3_step(s.st) != SQLITE_DONE) throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
            sqlite3_reset(s.st);
        }
        exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

Outcome selectInto(Connection& conn, const std::string& name, const std::string& select) {
    checkTableName(name);
    if (tableExists(conn, name)) throw SqlError("テーブル「" + name + "」は既にあります。");
    Statement s;
    prepareSelect(conn.handle(), select, s);
    Rows rows;
    collect(conn.handle(), s.st, rows);
    TableDef def{resultFields(s.st, rows, conn), 0};
    const size_t columns = def.fields.size();
    // Dropping and declaring the SQL tables again needs no statement open.
    sqlite3_finalize(s.st);
    s.st = nullptr;
    createNewTable(conn, name, def);
    conn.refreshCatalog();
    try {
        insertRows(conn.handle(), name, rows, columns);
    } catch (...) {
        // All or nothing: a table with only some of the rows is not what was asked for.
        try {
            dropTableFiles(conn.folder() / (name + ".DB"));
        } catch (...) {
        }
        conn.refreshCatalog();
        throw;
    }
    Outcome out;
    out.changes = int64_t(rows.rows.size());
    out.done = std::to_string(out.changes) + " 行をテーブル「" + name + "」に書き込みました。";
    return out;
}

// The first INTO outside parentheses of a statement that starts with SELECT (or WITH).
struct IntoClause {
    size_t start = 0, end = 0;  // byte range of "INTO name"
    std::string table;
};

std::optional<IntoClause> findInto(std::string_view sql) {
    Parser p(sql);
    if (!p.isWord("SELECT") && !p.isWord("WITH")) return std::nullopt;
    static const std::set<std::string> verbs = {"SELECT", "INSERT", "REPLACE", "UPDATE", "DELETE"};
    std::string verb;  // the last statement word outside parentheses: WITH ... INSERT INTO is no SELECT INTO
    for (int depth = 0; !p.atEnd(); p.skip()) {
        if (p.isSymbol("(")) ++depth;
        else if (p.isSymbol(")")) --depth;
        else if (depth == 0 && verbs.count(p.nextWord())) verb = p.nextWord();
        else if (depth == 0 && verb == "SELECT" && p.isWord("INTO")) {
            IntoClause into;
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

// ---------------------------------------------------------------------------------------------
// The statements

Outcome done(const std::string& message) {
    Outcome out;
    out.done = message;
    return out;
}

[[noreturn]] void unsupported(const std::string& what) { throw SqlError(what + " には対応していません。"); }

Outcome createTableStatement(Connection& conn, Parser& p) {
    bool ifNotExists = false;
    if (p.takeWord("IF")) {
        p.expectWord("NOT");
        p.expectWord("EXISTS");
        ifNotExists = true;
    }
    const std::string name = p.name("テーブル名");
    if (ifNotExists && tableExists(conn, name)) return done("テーブル「" + name + "」は既にあります。");
    if (p.isWord("AS")) {
        p.takeWord("AS");
        return selectInto(conn, name, std::string(p.sql().substr(p.offset())));
    }
    TableDef def = parseColumns(p);
    p.expectEnd();
    createNewTable(conn, name, def);
    conn.refreshCatalog();
    return done("テーブル「" + name + "」を作成しました。");
}

Outcome createStatement(Connection& conn, Parser& p) {
    if (p.takeWord("TABLE")) return createTableStatement(conn, p);
    std::string what = "CREATE";
    while (!p.atEnd() && p.peek()->kind == TokenKind::Word) {
        const std::string word = p.nextWord();
        what += " " + word;
        p.takeWord(word);
        if (word != "UNIQUE" && word != "TEMP" && word != "TEMPORARY" && word != "VIRTUAL") break;
    }
    unsupported(what);
}

Outcome dropStatement(Connection& conn, Parser& p) {
    if (!p.takeWord("TABLE")) unsupported("DROP " + p.nextWord());
    bool ifExists = false;
    if (p.takeWord("IF")) {
        p.expectWord("EXISTS");
        ifExists = true;
    }
    const std::string name = p.name("テーブル名");
    p.expectEnd();
    if (ifExists && !engineCall([&] { return findTable(listTables(conn.folder()), name) != nullptr; })) return done("テーブル「" + name + "」はありません。");
    const CatalogEntry entry = existingTable(conn, name);
    engineCall([&] { dropTableFiles(entry.path); });
    conn.refreshCatalog();
    return done("テーブル「" + entry.name + "」を削除しました。");
}

std::vector<Field> addColumns(Parser& p, std::vector<Field> fields) {
    do {
        p.takeWord("COLUMN");
        if (startsTableConstraint(p)) unsupported("ALTER TABLE ... ADD " + p.nextWord());
        ColumnDef c = parseColumn(p);
        if (c.primaryKey) throw SqlError("ALTER TABLE では主キーの列「" + c.field.name + "」は追加できません。");
        if (columnIndex(fields, c.field.name) >= 0) throw SqlError("列「" + c.field.name + "」は既にあります。");
        fields.push_back(c.field);
    } while (p.takeSymbol(","));
    return fields;
}

std::vector<Field> dropColumns(Parser& p, std::vector<Field> fields, int keyFieldCount) {
    do {
        p.takeWord("COLUMN");
        if (p.isWord("CONSTRAINT")) unsupported("ALTER TABLE ... DROP CONSTRAINT");
        const std::string name = p.name("列名");
        const int at = columnIndex(fields, name);
        if (at < 0) throw SqlError("列「" + name + "」がありません。");
        if (at < keyFieldCount) throw SqlError("列「" + name + "」は主キーの一部なので削除できません。");
        if (fields.size() == 1) throw SqlError("最後の列「" + name + "」は削除できません。");
        fields.erase(fields.begin() + at);
    } while (p.takeSymbol(","));
    return fields;
}

Outcome alterStatement(Connection& conn, Parser& p) {
    if (!p.takeWord("TABLE")) unsupported("ALTER " + p.nextWord());
    const std::string name = p.name("テーブル名");
    const CatalogEntry entry = existingTable(conn, name);
    const Schema schema = engineCall([&] { return Table(entry.path).schema(); });
    std::vector<Field> fields;
    if (p.takeWord("ADD")) fields = addColumns(p, schema.fields);
    else if (p.takeWord("DROP")) fields = dropColumns(p, schema.fields, schema.keyFieldCount);
    else unsupported("ALTER TABLE ... " + p.nextWord());
    p.expectEnd();
    engineCall([&] { rewriteTable(entry.path, fields); });
    conn.refreshCatalog();
    return done("テーブル「" + entry.name + "」を変更しました。");
}

}  // namespace

std::optional<Outcome> runDdl(Connection& connection, std::string_view sql) {
    Parser p(sql);
    if (p.takeWord("CREATE")) return createStatement(connection, p);
    if (p.takeWord("DROP")) return dropStatement(connection, p);
    if (p.takeWord("ALTER")) return alterStatement(connection, p);
    if (auto into = findInto(sql)) {
        std::string select = std::string(sql.substr(0, into->start)) + " " + std::string(sql.substr(into->end));
        return selectInto(connection, into->table, select);
    }
    return std::nullopt;
}

}  // namespace pdx::sql
