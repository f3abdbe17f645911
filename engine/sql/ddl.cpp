// DDL carried out on the table files.
//
// SQLite never sees these statements: its virtual tables cannot be created, dropped or altered
// through SQL in a way that reaches the files, so the engine does the work and then brings the
// connection's catalogue in line with the folder. This file reads which statement it is and
// dispatches; ddl/parser reads the statement, ddl/select_into makes a table of a query, and
// the files change in engine/paradox (create, drop, alter).
//
// Crash safety, statement by statement:
// - CREATE TABLE and SELECT ... INTO create the files through createTable's journal, under
//   the name's creation lock (see engine/paradox/journal/lock.h).
// - DROP TABLE removes the .DB first (see dropTable).
// - ALTER TABLE builds the new table beside the old one and replaces the old files in one
//   journaled commit (see alterTable).
#include "ddl.h"

#include "engine/error.h"
#include "engine/paradox/ddl/alter.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/ddl/parser.h"
#include "engine/sql/ddl/select_into.h"
#include "engine/sql/ddl/tables.h"
#include "engine/sql/engine_messages.h"

namespace pdx::sql {
namespace {

using namespace ddl;

Outcome done(const std::string& message) {
    Outcome out;
    out.done = message;
    return out;
}

[[noreturn]] void unsupported(const std::string& what) {
    throw SqlError(what + " には対応していません。");
}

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
    parseTableOptions(p, def);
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
    if (ifExists && !engineCall([&] { return findTable(listTables(conn.folder()), name) != nullptr; }))
        return done("テーブル「" + name + "」はありません。");
    const CatalogEntry entry = existingTable(conn, name);
    refuseOtherCodePage(conn, entry);
    engineCall([&] { dropTable(entry.path, conn.context()); });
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

// The table keeps its version and block size, so the new fields must suit both.
void checkFitsTable(const std::string& name, const TableHeader& header, const std::vector<Field>& fields) {
    for (const auto& f : fields)
        if (!versionHolds(header.versionId, f.type))
            throw SqlError("テーブル「" + name + "」は Paradox " + versionName(header.versionId) + " 形式なので、" +
                           fieldTypeName(f.type) + " 型の列「" + f.name + "」は持てません。");
    const int recordSize = Schema{fields, 0}.recordSize();
    if (recordSize > header.blockSize() - kBlockHeaderSize)
        throw SqlError("テーブル「" + name + "」のレコードが " + std::to_string(recordSize) + " バイトになり、" +
                       std::to_string(header.blockSizeKiB) + " KiB のブロックに収まりません。");
}

Outcome alterStatement(Connection& conn, Parser& p) {
    if (!p.takeWord("TABLE")) unsupported("ALTER " + p.nextWord());
    const std::string name = p.name("テーブル名");
    const CatalogEntry entry = existingTable(conn, name);
    refuseOtherCodePage(conn, entry);
    TableHeader header;
    Schema schema;  // with the names in UTF-8, which the header's are not
    engineCall([&] {
        Table table(entry.path, conn.context());
        header = table.header();
        schema = table.schema();
    });
    std::vector<Field> fields;
    if (p.takeWord("ADD"))
        fields = addColumns(p, schema.fields);
    else if (p.takeWord("DROP"))
        fields = dropColumns(p, schema.fields, schema.keyFieldCount);
    else
        unsupported("ALTER TABLE ... " + p.nextWord());
    p.expectEnd();
    checkFitsTable(entry.name, header, fields);
    engineCall([&] {
        try {
            alterTable(entry.path, fields, conn.context());
        } catch (const ReadOnlyError& e) {
            throw SqlError("テーブル「" + entry.name + "」は変更できません: " + e.what());
        }
    });
    conn.refreshCatalog();
    return done("テーブル「" + entry.name + "」を変更しました。");
}

}  // namespace

bool isDdl(std::string_view sql) {
    Parser p(sql);
    return p.isWord("CREATE") || p.isWord("DROP") || p.isWord("ALTER") || findInto(sql).has_value();
}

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
