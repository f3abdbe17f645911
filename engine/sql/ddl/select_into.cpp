#include "engine/sql/ddl/select_into.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>

#include "engine/error.h"
#include "engine/jet/messages.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/draft.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/ddl/parser.h"
#include "engine/sql/ddl/tables.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/statement.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace pdx::sql::ddl {
namespace {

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
        c.longest =
            std::max(c.longest, type == SQLITE_BLOB ? size_t(sqlite3_value_bytes(v)) : codePageLength(codec, v));
    }
    return c;
}

bool fitsLong(const ColumnValues& c) {
    return c.low > INT32_MIN && c.high <= INT32_MAX;
}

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
        case FieldType::Alpha:
            return !c.blobs && c.longest <= f.sizeByte;
        case FieldType::Memo:
            return !c.blobs;
        case FieldType::Bytes:
            return !c.texts && !numbers && c.longest <= f.sizeByte;
        case FieldType::Short:
            return !c.texts && !c.blobs && !c.reals && c.low >= -32767 && c.high <= 32767;
        case FieldType::Long:
        case FieldType::AutoIncrement:
            return !c.texts && !c.blobs && !c.reals && fitsLong(c);
        case FieldType::Number:
        case FieldType::Currency:
        case FieldType::Bcd:
            return !c.texts && !c.blobs;
        case FieldType::Logical:
            return !c.texts && !c.blobs && !c.reals;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::Timestamp:
            return !numbers && !c.blobs;
        default:
            return !c.texts && !numbers;
    }
}

// The field a result column came from, when it is a column of one of the folder's tables.
std::optional<Field> originField(sqlite3_stmt* st, int column, const Connection& conn,
                                 std::map<std::string, Schema>& schemas) {
    const char* table = sqlite3_column_table_name(st, column);
    const char* origin = sqlite3_column_origin_name(st, column);
    if (!table || !origin) return std::nullopt;
    if (!schemas.count(table)) {
        const auto catalog = listTables(conn.folder());
        const CatalogEntry* entry = findTable(catalog, table);
        schemas[table] = entry ? Table(entry->path, conn.context()).schema() : Schema{};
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
        if (text::characterCount(f.name) > 25)
            throw SqlError("列名「" + f.name +
                           "」が長すぎます (フィールド名は 25 文字まで)。AS で短い名前を付けてください。");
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
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
        out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
}

// One SQL transaction, so that the paradox module writes every row in one commit. `table` is
// the SQL name, qualified and quoted.
void insertRows(Connection& conn, const std::string& table, const Rows& rows, size_t columns) {
    sqlite3* db = conn.handle();
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < columns; ++i) sql += i ? ", ?" : "?";
    Statement s;
    prepare(db, sql + ")", s);
    conn.inTransaction([&] {
        for (const auto& row : rows.rows) {
            for (size_t i = 0; i < columns; ++i) sqlite3_bind_value(s.st, int(i + 1), row[i]);
            if (sqlite3_step(s.st) != SQLITE_DONE) throw SqlError(japaneseMessage(sqlite3_errmsg(db)));
            sqlite3_reset(s.st);
        }
    });
}

// The draft as an SQL table of its own for as long as it is filled.
class DraftTable {
public:
    DraftTable(sqlite3* db, const std::filesystem::path& path) : db_(db) {
        exec(db_, ("CREATE VIRTUAL TABLE temp.\"pdx_draft\" USING paradox(" + quotedText(path.string()) + ")").c_str());
    }
    ~DraftTable() { sqlite3_exec(db_, "DROP TABLE IF EXISTS temp.\"pdx_draft\"", nullptr, nullptr, nullptr); }
    DraftTable(const DraftTable&) = delete;
    DraftTable& operator=(const DraftTable&) = delete;
    static constexpr const char* kName = "temp.\"pdx_draft\"";

private:
    sqlite3* db_;
};

}  // namespace

// The new table is made and filled in a draft beside the folder's tables and moved in whole,
// so that a crash leaves either no table or all of it, and the statement can be run again.
Outcome selectInto(Connection& conn, const std::string& name, const std::string& select) {
    checkTableName(name);
    refuseNewTableInOtherCodePage(conn, name);
    if (tableExists(conn, name)) refuseExisting(conn, name);
    Statement s;
    prepareSelect(conn.handle(), select, s);
    Rows rows;
    collect(conn.handle(), s.st, rows);
    TableDef def{resultFields(s.st, rows, conn), 0};
    const size_t columns = def.fields.size();
    sqlite3_finalize(s.st);
    s.st = nullptr;
    engineCall([&] {
        TableDraft draft(conn.folder(), name, conn.context());
        try {
            createTable(draft.db(), def.fields, CreateOptions{def.keyFieldCount}, conn.context());
        } catch (const ValueError& e) {
            throw cannotCreate(name, e);
        }
        {
            DraftTable table(conn.handle(), draft.db());
            insertRows(conn, DraftTable::kName, rows, columns);
        }
        try {
            draft.install();
        } catch (const TableExistsError&) {
            // Made by another program while this one was filled.
            refuseExisting(conn, name);
        }
    });
    conn.refreshCatalog();
    Outcome out;
    out.changes = int64_t(rows.rows.size());
    out.done = std::to_string(out.changes) + " 行をテーブル「" + name + "」に書き込みました。";
    return out;
}

}  // namespace pdx::sql::ddl
