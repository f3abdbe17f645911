#pragma once
// Reading the DDL statements: the significant tokens of one statement, the Jet column types
// with their sizes, column and table definitions, and the INTO of a SELECT ... INTO.
// Faults throw SqlError naming the place in the statement.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jet/dialect/tokens.h"
#include "engine/paradox/format/field.h"

namespace pdx::sql::ddl {

// The significant tokens of one statement, read front to back.
class Parser {
public:
    explicit Parser(std::string_view sql);

    std::string_view sql() const { return sql_; }
    bool atEnd() const { return pos_ >= tokens_.size(); }
    void skip() { ++pos_; }
    const Token* peek(size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }
    // Byte offset of the next token in the statement; its length at the end.
    size_t offset() const { return atEnd() ? sql_.size() : tokens_[pos_].offset; }

    bool isWord(std::string_view word, size_t ahead = 0) const;
    bool takeWord(std::string_view word);
    void expectWord(std::string_view word);
    bool isSymbol(std::string_view symbol) const;
    bool takeSymbol(std::string_view symbol);
    void expectSymbol(std::string_view symbol);
    // The next token in upper case, for messages and keyword tests; empty at the end.
    std::string nextWord() const;

    // A table or column name: a word or a "quoted name".
    std::string name(const std::string& what);
    int number(const std::string& what);
    void expectEnd();

    // Where the reading stopped, for messages.
    std::string where() const;
    [[noreturn]] void fail(const std::string& message) const;

private:
    std::string_view sql_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

// Record bytes of a blob field beyond its leader.
constexpr int kBlobTail = blobtail::Size;
constexpr int kMaxLength = 255;
// Short memos live wholly in the record, so a small leader spares the .MB for them; 10 bytes
// keeps the record small while holding a short note or code.
constexpr int kMemoLeader = 10;

struct ColumnDef {
    Field field;
    bool primaryKey = false;
};

struct TableDef {
    std::vector<Field> fields;
    int keyFieldCount = 0;
    int blockSizeKiB = 0;  // 0: the default
};

// One column: its name, type and constraints.
ColumnDef parseColumn(Parser& p);
// Whether a table constraint ([CONSTRAINT x] PRIMARY KEY ..., UNIQUE ...) starts here.
bool startsTableConstraint(const Parser& p);
// "(column, ..., [constraint])" of CREATE TABLE, with the key checked against the columns.
TableDef parseColumns(Parser& p);

// The table options after the columns, if any: "WITH (BLOCKSIZE = n)", n in KiB.
void parseTableOptions(Parser& p, TableDef& def);

// The index of the field named `name` (ASCII case ignored), or -1.
int columnIndex(const std::vector<Field>& fields, const std::string& name);
// Throws SqlError when two fields have the same name.
void checkUniqueNames(const std::vector<Field>& fields);

// The first INTO outside parentheses of a statement that starts with SELECT (or WITH).
struct IntoClause {
    size_t start = 0, end = 0;  // byte range of "INTO name"
    std::string table;
};
std::optional<IntoClause> findInto(std::string_view sql);

}  // namespace pdx::sql::ddl
