// The changes of the "paradox" module: each row an INSERT, UPDATE or DELETE gives is staged
// in the table writer, and the staged rows are committed together when SQLite syncs the
// statement's transaction, or dropped with it.
#include <string>

#include "engine/error.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/sql/paradox_vtab_parts.h"

namespace pdx::sql::vtab {
namespace {

// Makes the writer for the statement's changes. Rows to update or delete are named by their place
// in the state the statement read: if another program committed since, they would hit other
// records, and the change is refused instead.
void prepareWriter(Vtab& vt, bool byRow) {
    bool fresh = false;
    TableWriter& w = vt.session.writer(vt.path, &fresh);
    if (fresh && byRow && !sameFixedPart(vt.reader().header(), w.header())) {
        vt.session.discard(vt.path);
        throw Error("テーブル「" + vt.path.stem().string() +
                    "」は文の実行中にほかの処理で変更されました。もう一度実行してください。");
    }
    vt.session.changing(vt.path);
}

std::vector<Value> rowValues(const Vtab& vt, int argc, sqlite3_value** argv) {
    std::vector<Value> values;
    for (int i = 2; i < argc; ++i) {
        const Field& f = vt.schema.fields[size_t(i - 2)];
        // A value too large for the blob file is refused before it is copied. (Its size is asked
        // only of blob fields: asking turns a number into text.)
        const auto size = isBlobType(f.type) ? uint64_t(sqlite3_value_bytes(argv[i])) : 0;
        if (size > maxBlobBytes())
            throw ValueError("フィールド「" + f.name + "」(" + fieldTypeName(f.type) + "): 値が " +
                             std::to_string(size) + " バイトあり、大きすぎます (最大 " +
                             std::to_string(maxBlobBytes()) + " バイト)");
        values.push_back(fromSqlite(argv[i], f));
    }
    return values;
}

}  // namespace

Value fromSqlite(sqlite3_value* v, const Field& f) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return std::monostate{};
        case SQLITE_INTEGER:
            if (f.type == FieldType::Alpha || f.type == FieldType::Memo) break;
            return int64_t(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            if (f.type == FieldType::Alpha || f.type == FieldType::Memo) break;
            return sqlite3_value_double(v);
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
            return Bytes{std::string(p ? p : "", size_t(sqlite3_value_bytes(v)))};
        }
        default:
            break;
    }
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string(t ? t : "", size_t(sqlite3_value_bytes(v)));
}

int update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* newRowid) {
    Vtab& vt = vtabOf(v);
    try {
        if (vt.reader().readsOtherCodePage()) throw ReadOnlyError(otherCodePageReason(vt.reader()));
        if (argc == 1) {
            prepareWriter(vt, true);
            vt.session.stageDelete(vt.path, sqlite3_value_int64(argv[0]));
        } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
                return fail(v, engineMessage(Error("レコードの位置 (rowid) は指定できません。")));
            prepareWriter(vt, false);
            vt.session.stageInsert(vt.path, rowValues(vt, argc, argv));
            *newRowid = vt.reader().recordCount() + vt.pendingInserts++;
        } else {
            if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]))
                return fail(v, engineMessage(Error("レコードの位置 (rowid) は変更できません。")));
            std::vector<bool> keep;
            for (int i = 2; i < argc; ++i) keep.push_back(sqlite3_value_nochange(argv[i]));
            prepareWriter(vt, true);
            vt.session.stageUpdate(vt.path, sqlite3_value_int64(argv[0]), rowValues(vt, argc, argv), keep);
        }
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return fail(v, engineMessage(e));
    }
}

int begin(sqlite3_vtab* v) {
    vtabOf(v).pendingInserts = 0;
    return SQLITE_OK;
}

// The statement is over and nothing failed: outside a transaction its changes are written, all
// its tables together (the first table told does it for all); inside one they are kept.
int sync(sqlite3_vtab* v) {
    try {
        vtabOf(v).session.statementDone();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return fail(v, engineMessage(e));
    }
}

int commit(sqlite3_vtab*) {
    return SQLITE_OK;
}

int rollback(sqlite3_vtab* v) {
    vtabOf(v).session.statementFailed();
    return SQLITE_OK;
}

}  // namespace pdx::sql::vtab
