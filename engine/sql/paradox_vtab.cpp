// The "paradox" module itself: a table's columns declared from its fields, the module's
// functions put together, and the values' SQL forms. The cursor, the plans and the changes
// are in the paradox_vtab_*.cpp files beside it.
#include "paradox_vtab.h"

#include <charconv>
#include <cstdlib>
#include <memory>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/jet/messages.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab_parts.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::sql {
namespace vtab {

int fail(sqlite3_vtab* v, const std::string& message) {
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return SQLITE_ERROR;
}

}  // namespace vtab

namespace {

using namespace vtab;

// What the module is registered with: one per connection.
struct ModuleAux {
    const EngineContext& context;
    ExactDecimals* decimals;
    DeclaredTables* declared;
    Session& session;
};

// Records of a keyed table stand in the order of its sort order. Only under "ascii" (or a
// file that names none and stores 0) does that order agree with the bytes of an Alpha key,
// which is what the key search compares; under any other collation an Alpha first key is
// left to a scan. Other field types sort by their bytes whatever the collation.
bool keySearchAgrees(const TableHeader& h, const Schema& schema) {
    if (schema.keyFieldCount == 0) return false;
    if (schema.fields[0].type != FieldType::Alpha) return true;
    return h.sortOrderName.empty() ? h.sortOrder == 0 : text::equalIgnoreCase(h.sortOrderName, "ascii");
}

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    if (argc < 4) {
        *err = sqlite3_mprintf("%s", "paradox: テーブルのファイルが指定されていません");
        return SQLITE_ERROR;
    }
    const auto& registered = *static_cast<const ModuleAux*>(aux);
    auto vt = std::make_unique<Vtab>(registered.context, registered.session);
    vt->path = unquoted(argv[3]);  // the file path, quoted as an SQL string
    if (argc > 4) vt->codePage = std::atoi(argv[4]);
    try {
        vt->schema = vt->reader().schema();
        vt->keySearch = keySearchAgrees(vt->reader().header(), vt->schema);
        vt->exact.assign(vt->schema.fields.size(), nullptr);
        for (size_t i = 0; registered.decimals && i < vt->schema.fields.size(); ++i)
            if (vt->schema.fields[i].type == FieldType::Bcd)
                vt->exact[i] = &registered.decimals->field(argv[2], vt->schema.fields[i].name);
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", engineMessage(e).c_str());
        return SQLITE_ERROR;
    }
    std::string ddl = "CREATE TABLE x(";
    for (size_t i = 0; i < vt->schema.fields.size(); ++i) {
        const auto& f = vt->schema.fields[i];
        ddl += (i ? ", " : "") + quotedName(f.name) + " " + declaredType(f.type);
    }
    ddl += ")";
    if (int rc = sqlite3_declare_vtab(db, ddl.c_str()); rc != SQLITE_OK) {
        *err = sqlite3_mprintf("%s: %s", vt->path.c_str(), japaneseMessage(sqlite3_errmsg(db)).c_str());
        return rc;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
    vt->name = argv[2];
    vt->declared = registered.declared;
    if (vt->declared) vt->declared->add(vt->name, vt->table.get());
    *out = vt.release();
    return SQLITE_OK;
}

}  // namespace

std::string otherCodePageReason(const Table& table) {
    return table.path().filename().string() + " はコードページ " + std::to_string(table.codePage()) +
           " を指定して読んでいるため変更できません（テーブルのコードページは " +
           std::to_string(table.header().textCodePage()) + "）。指定せずに開くと変更できます。";
}

namespace {

int disconnect(sqlite3_vtab* v) {
    if (vtabOf(v).declared) vtabOf(v).declared->remove(vtabOf(v).name);
    delete static_cast<Vtab*>(v);
    return SQLITE_OK;
}

sqlite3_module makeModule() {
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = connect;
    m.xConnect = connect;
    m.xBestIndex = bestIndex;
    m.xDisconnect = disconnect;
    m.xDestroy = disconnect;  // dropping the SQL table never deletes files; DROP TABLE does that itself
    m.xOpen = open;
    m.xClose = close;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    m.xUpdate = update;
    m.xBegin = begin;
    m.xSync = sync;
    m.xCommit = commit;
    m.xRollback = rollback;
    return m;
}

}  // namespace

// Independent of the C locale, which a window program sets from the user's (a decimal comma
// there would make strtod stop at the point).
double realOf(const Decimal& d) {
    double out = 0;
    std::from_chars(d.text.data(), d.text.data() + d.text.size(), out);
    return out;
}

Value sqlForm(const Value& v) {
    struct Visitor {
        Value operator()(std::monostate) const { return std::monostate{}; }
        Value operator()(bool b) const { return int64_t(b ? 1 : 0); }
        Value operator()(int64_t i) const { return i; }
        Value operator()(double d) const { return d; }
        Value operator()(const std::string& s) const { return s; }
        Value operator()(const Decimal& d) const { return realOf(d); }
        Value operator()(Date d) const { return formatDate(d); }
        Value operator()(Time t) const { return formatTime(t); }
        Value operator()(Timestamp t) const { return formatTimestamp(t); }
        Value operator()(const Bytes& b) const { return b; }
    };
    return std::visit(Visitor{}, v);
}

const char* declaredType(FieldType type) {
    switch (type) {
        case FieldType::Alpha:
            return "TEXT";
        case FieldType::Memo:
            return "LONGTEXT";
        case FieldType::Short:
            return "SMALLINT";
        case FieldType::Long:
            return "INTEGER";
        case FieldType::AutoIncrement:
            return "COUNTER";
        case FieldType::Number:
            return "DOUBLE";
        case FieldType::Currency:
            return "CURRENCY";
        case FieldType::Bcd:
            return "DECIMAL";
        case FieldType::Logical:
            return "BOOLEAN";
        case FieldType::Date:
            return "DATE";
        case FieldType::Time:
            return "TIME";
        case FieldType::Timestamp:
            return "TIMESTAMP";
        default:
            return "BLOB";
    }
}

const Table* DeclaredTables::find(const std::string& name) const {
    if (auto it = tables_.find(name); it != tables_.end()) return it->second;
    for (const auto& [declared, table] : tables_)
        if (text::equalIgnoreCase(declared, name)) return table;
    return nullptr;
}

void registerParadoxModule(sqlite3* db, const EngineContext& context, Session& session, ExactDecimals* decimals,
                           DeclaredTables* declared) {
    static const sqlite3_module module = makeModule();
    sqlite3_create_module_v2(db, "paradox", &module, new ModuleAux{context, decimals, declared, session},
                             [](void* aux) { delete static_cast<ModuleAux*>(aux); });
}

}  // namespace pdx::sql
