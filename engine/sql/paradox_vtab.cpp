#include "paradox_vtab.h"

#include <sys/stat.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/jet/messages.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/exact_decimals.h"
#include "engine/sql/session.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::sql {
namespace {

// Plans xBestIndex hands to xFilter.
constexpr int FullScan = 0, RowidLookup = 1, KeyRange = 2;
// Bits of a key range plan: which bounds are given, and whether they include the bound.
constexpr int HasLower = 4, LowerInclusive = 8, HasUpper = 16, UpperInclusive = 32;
// idxStr of a key range built from one equality constraint (one argument for both bounds).
constexpr const char* kEquality = "eq";

// What the module is registered with: one per connection.
struct ModuleAux {
    const EngineContext& context;
    ExactDecimals* decimals;
    Session& session;
};

struct Vtab : sqlite3_vtab {
    Vtab(const EngineContext& context, Session& session) : context(context), session(session) {}
    const EngineContext& context;
    // Holds the writers of the changes (session.h), across statements within a transaction.
    Session& session;
    std::filesystem::path path;
    int codePage = 0;  // non-zero: the code page the user chose for the text
    // Opened once; it reads its header again whenever a scope finds the files changed.
    std::unique_ptr<Table> table;
    Schema schema;
    bool keySearch = false;  // whether the key search may answer constraints on the first key field
    int64_t pendingInserts = 0;
    // Per field: where the exact text of each BCD value handed out is noted while a result
    // wants it; null for other fields, or when the connection keeps no notes.
    std::vector<ExactDecimals::Field*> exact;

    Table& reader() {
        if (!table) table = std::make_unique<Table>(path, Table::Options{codePage}, context);
        return *table;
    }
};

// The writer for the statement's changes. Rows to update or delete are named by their place
// in the state the statement read: if another program committed since, they would hit other
// records, and the change is refused instead.
TableWriter& writerFor(Vtab& vt, bool byRow) {
    bool fresh = false;
    TableWriter& w = vt.session.writer(vt.path, &fresh);
    if (fresh && byRow && !sameFixedPart(vt.reader().header(), w.header())) {
        vt.session.discard(vt.path);
        throw Error("テーブル「" + vt.path.stem().string() +
                    "」は文の実行中にほかの処理で変更されました。もう一度実行してください。");
    }
    vt.session.changing(vt.path);
    return w;
}

// SQL declared the table's columns when the folder was opened; a table whose fields have
// changed since (another program altered it) cannot be read through that declaration.
void requireSameFields(const Vtab& vt) {
    const auto& now = vt.table->schema().fields;
    const auto& declared = vt.schema.fields;
    bool same = now.size() == declared.size();
    for (size_t i = 0; same && i < now.size(); ++i)
        same = now[i].type == declared[i].type && now[i].sizeByte == declared[i].sizeByte &&
               now[i].name == declared[i].name;
    if (!same)
        throw SqlError("テーブル「" + vt.path.stem().string() +
                       "」のフィールドがほかの処理で変更されました。フォルダを開き直してください。");
}

struct Cursor : sqlite3_vtab_cursor {
    int64_t row = 0, end = 0;
    // The table's SHARED lock from the filter to the end of the rows: one state of the table
    // for the whole scan.
    std::unique_ptr<Table::ReadScope> scope;
    // The records of the block holding `row`, copied, so that other cursors on the same table
    // (a self-join) cannot move them away.
    std::string block;
    int64_t blockFirst = 0, blockEnd = 0;
    std::string_view raw;  // the current record, inside `block`
    // Within a transaction that changed the table: its writer, which the rows are read through.
    const TableWriter* source = nullptr;

    // Comparisons the cursor tests itself (see pushDownComparisons).
    struct Test {
        int column;
        int op;
        Value value;  // int64_t or double
    };
    std::vector<Test> tests;
};

Vtab& vtabOf(sqlite3_vtab* v) {
    return *static_cast<Vtab*>(v);
}
Cursor& cursorOf(sqlite3_vtab_cursor* c) {
    return *static_cast<Cursor*>(c);
}

int fail(sqlite3_vtab* v, const std::string& message) {
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    return SQLITE_ERROR;
}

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
    delete static_cast<Vtab*>(v);
    return SQLITE_OK;
}

// True when an index range on the first key field orders like SQLite's comparison of the
// values: numbers, dates and times do; text in a code page does only for equality.
bool rangeUsable(FieldType t) {
    return t != FieldType::Alpha;
}

bool numeric(FieldType t) {
    return t == FieldType::Short || t == FieldType::Long || t == FieldType::AutoIncrement || t == FieldType::Number ||
           t == FieldType::Currency;
}

bool comparison(unsigned char op) {
    return op == SQLITE_INDEX_CONSTRAINT_EQ || op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE ||
           op == SQLITE_INDEX_CONSTRAINT_LT || op == SQLITE_INDEX_CONSTRAINT_LE;
}

// Comparisons of a number field with a constant number are tested by the cursor itself, so
// that rows that fail them never reach SQLite. They go after the plan's own arguments; idxStr
// lists them as "column,op;".
void pushDownComparisons(const Vtab& vt, sqlite3_index_info* info, int arg, std::string& idxStr) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable || c.iColumn < 0 || info->aConstraintUsage[i].argvIndex > 0 || !comparison(c.op)) continue;
        if (!numeric(vt.schema.fields[size_t(c.iColumn)].type)) continue;
        sqlite3_value* rhs = nullptr;
        if (sqlite3_vtab_rhs_value(info, i, &rhs) != SQLITE_OK || !rhs) continue;
        int type = sqlite3_value_type(rhs);
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) continue;
        info->aConstraintUsage[i].argvIndex = ++arg;
        info->aConstraintUsage[i].omit = 1;
        idxStr += std::to_string(c.iColumn) + "," + std::to_string(int(c.op)) + ";";
        info->estimatedCost /= 2;
    }
}

int bestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
    Vtab& vt = vtabOf(v);
    const double rows = double(vt.table ? vt.table->recordCount() : 1000000);
    const bool keyed = vt.keySearch;
    const FieldType keyType = keyed ? vt.schema.fields[0].type : FieldType::Alpha;
    int rowidEq = -1, keyEq = -1, lower = -1, upper = -1, lowerOp = 0, upperOp = 0;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable) continue;
        if (c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) rowidEq = i;
        if (!keyed || c.iColumn != 0) continue;
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) keyEq = i;
        if (!rangeUsable(keyType)) continue;
        if (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) lower = i, lowerOp = c.op;
        if (c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) upper = i, upperOp = c.op;
    }
    int arg = 0;
    std::string idxStr;
    if (rowidEq >= 0) {
        info->idxNum = RowidLookup;
        info->aConstraintUsage[rowidEq].argvIndex = ++arg;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (keyEq >= 0) {
        // Both bounds from the one value; SQLite still checks each row.
        info->idxNum = KeyRange | HasLower | LowerInclusive | HasUpper | UpperInclusive;
        info->aConstraintUsage[keyEq].argvIndex = ++arg;
        idxStr = kEquality;
        info->estimatedCost = 10;
        info->estimatedRows = 1;
    } else if (lower >= 0 || upper >= 0) {
        int plan = KeyRange;
        if (lower >= 0) {
            plan |= HasLower | (lowerOp == SQLITE_INDEX_CONSTRAINT_GE ? LowerInclusive : 0);
            info->aConstraintUsage[lower].argvIndex = ++arg;
        }
        if (upper >= 0) {
            plan |= HasUpper | (upperOp == SQLITE_INDEX_CONSTRAINT_LE ? UpperInclusive : 0);
            info->aConstraintUsage[upper].argvIndex = ++arg;
        }
        info->idxNum = plan;
        info->estimatedCost = rows / (lower >= 0 && upper >= 0 ? 8 : 3) + 10;
        info->estimatedRows = sqlite3_int64(rows / 4 + 1);
    } else {
        info->idxNum = FullScan;
        info->estimatedCost = rows + 10;
        info->estimatedRows = sqlite3_int64(rows);
    }
    idxStr += "|";
    pushDownComparisons(vt, info, arg, idxStr);
    info->idxStr = sqlite3_mprintf("%s", idxStr.c_str());
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
}

int open(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
    try {
        vtabOf(v).reader();
    } catch (const std::exception& e) {
        return fail(v, engineMessage(e));
    }
    *out = new Cursor();
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* c) {
    delete static_cast<Cursor*>(c);
    return SQLITE_OK;
}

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

// Encodes a constraint value as the first key field's bytes; false when it is no value of
// that field (then a full scan finds the rows, if any).
bool keyBytes(const Vtab& vt, sqlite3_value* v, std::string& out) {
    const Field& f = vt.schema.fields[0];
    int type = sqlite3_value_type(v);
    bool textField = f.type == FieldType::Alpha || f.type == FieldType::Date || f.type == FieldType::Time ||
                     f.type == FieldType::Timestamp;
    if (type == SQLITE_NULL || type == SQLITE_BLOB || textField != (type == SQLITE_TEXT)) return false;
    out.assign(size_t(f.width()), '\0');
    try {
        encodeField(f, fromSqlite(v, f), reinterpret_cast<uint8_t*>(out.data()), vt.table->codec());
    } catch (const Error&) {
        return false;
    }
    return !out.empty() && out.find_first_not_of('\0') != std::string::npos;
}

// SQLite's comparison of a number field's value with a number: NULL matches nothing.
bool passes(const Value& field, int op, const Value& bound) {
    if (isNull(field)) return false;
    auto number = [](const Value& v) -> long double {
        if (const auto* i = std::get_if<int64_t>(&v)) return (long double)(*i);
        return (long double)(std::get<double>(v));
    };
    const long double a = number(field), b = number(bound);
    switch (op) {
        case SQLITE_INDEX_CONSTRAINT_EQ:
            return a == b;
        case SQLITE_INDEX_CONSTRAINT_GT:
            return a > b;
        case SQLITE_INDEX_CONSTRAINT_GE:
            return a >= b;
        case SQLITE_INDEX_CONSTRAINT_LT:
            return a < b;
        default:
            return a <= b;
    }
}

Value fieldOf(const Cursor& c, const Vtab& vt, int column) {
    return c.source ? c.source->value(c.raw, column) : vt.table->value(c.raw, column);
}

// Moves to the first row from `row` on that passes the cursor's own tests.
int loadRow(Cursor& c, Vtab& vt) {
    const size_t size = vt.table->header().recordSize;
    for (; c.row < c.end; ++c.row) {
        if (c.source && (c.row < c.blockFirst || c.row >= c.blockEnd)) {
            c.block = c.source->rawRecord(c.row);
            c.blockFirst = c.row;
            c.blockEnd = c.row + 1;
        } else if (c.row < c.blockFirst || c.row >= c.blockEnd) {
            c.blockFirst = vt.table->blockOf(c.row, c.block);
            c.blockEnd = c.blockFirst + int64_t(c.block.size() / size);
        }
        c.raw = std::string_view(c.block).substr(size_t(c.row - c.blockFirst) * size, size);
        bool ok = true;
        for (const auto& t : c.tests) ok = ok && passes(fieldOf(c, vt, t.column), t.op, t.value);
        if (ok) break;
    }
    if (c.row >= c.end) c.scope.reset();  // the scan is over: a commit may go ahead
    return SQLITE_OK;
}

// The tests idxStr names, with their values from `argv` starting at `arg`.
std::vector<Cursor::Test> pushedTests(const char* idxStr, int arg, int argc, sqlite3_value** argv) {
    std::vector<Cursor::Test> tests;
    const char* p = idxStr ? std::strchr(idxStr, '|') : nullptr;
    while (p && *++p && arg < argc) {
        int column = std::atoi(p);
        p = std::strchr(p, ',');
        int op = std::atoi(p + 1);
        sqlite3_value* v = argv[arg++];
        Value bound = sqlite3_value_type(v) == SQLITE_INTEGER ? Value(int64_t(sqlite3_value_int64(v)))
                                                              : Value(sqlite3_value_double(v));
        tests.push_back({column, op, bound});
        p = std::strchr(p, ';');
    }
    return tests;
}

// Narrows [row, end) by the plan. SQLite checks every constraint again on the rows we give,
// so a bound that is no value of the key field simply leaves the range wider.
void narrow(Cursor& c, Vtab& vt, int plan, bool equality, sqlite3_value** argv) {
    Table& t = *vt.table;
    std::string key;
    int arg = 0;
    if (plan & HasLower) {
        if (!keyBytes(vt, argv[arg], key)) return;
        c.row = t.keyBound(key, plan & LowerInclusive);
        if (!equality) ++arg;
    }
    if ((plan & HasUpper) && (equality || keyBytes(vt, argv[arg], key)))
        c.end = t.keyBound(key, !(plan & UpperInclusive));
    if (c.end < c.row) c.end = c.row;
}

int filter(sqlite3_vtab_cursor* cur, int plan, const char* idxStr, int argc, sqlite3_value** argv) {
    Cursor& c = cursorOf(cur);
    Vtab& vt = vtabOf(cur->pVtab);
    try {
        c.scope.reset();
        Table& t = vt.reader();
        // The transaction's writer holds the table's SHARED lock already.
        c.source = vt.session.reading(vt.path);
        if (!c.source) c.scope = std::make_unique<Table::ReadScope>(t);
        requireSameFields(vt);
        c.row = 0;
        c.blockFirst = c.blockEnd = 0;  // the table may have been opened again since
        const bool equality = idxStr && std::strncmp(idxStr, kEquality, std::strlen(kEquality)) == 0;
        const int planArguments = plan == RowidLookup ? 1
                                  : equality          ? 1
                                                      : ((plan & HasLower) ? 1 : 0) + ((plan & HasUpper) ? 1 : 0);
        c.end = c.source ? c.source->recordCount() : t.recordCount();
        if (plan == RowidLookup && argc == 1) {
            double d = sqlite3_value_double(argv[0]);
            bool number =
                sqlite3_value_numeric_type(argv[0]) != SQLITE_TEXT && sqlite3_value_type(argv[0]) != SQLITE_NULL;
            int64_t r = number && d == double(int64_t(d)) ? int64_t(d) : -1;
            bool found = r >= 0 && r < c.end;
            c.row = found ? r : c.end;
            c.end = found ? r + 1 : c.end;
        } else if ((plan & KeyRange) && !c.source) {
            narrow(c, vt, plan, equality, argv);
        }
        c.tests = pushedTests(idxStr, planArguments, argc, argv);
        return loadRow(c, vt);
    } catch (const std::exception& e) {
        return fail(cur->pVtab, engineMessage(e));
    }
}

int next(sqlite3_vtab_cursor* cur) {
    Cursor& c = cursorOf(cur);
    ++c.row;
    try {
        return loadRow(c, vtabOf(cur->pVtab));
    } catch (const std::exception& e) {
        return fail(cur->pVtab, engineMessage(e));
    }
}

int eof(sqlite3_vtab_cursor* cur) {
    return cursorOf(cur).row >= cursorOf(cur).end;
}

}  // namespace

// Independent of the C locale, which a window program sets from the user's (a decimal comma
// there would make strtod stop at the point).
double realOf(const Decimal& d) {
    double out = 0;
    std::from_chars(d.text.data(), d.text.data() + d.text.size(), out);
    return out;
}

namespace {

// Text goes to SQLite NUL-terminated where it holds no NUL (an Alpha field or a date never
// does; a memo may): told only its length, SQLite would reallocate the value to add the
// terminator the first time a function reads it.
void resultText(sqlite3_context* ctx, const std::string& t, bool mayHoldNul) {
    const bool terminated = !mayHoldNul || std::memchr(t.data(), 0, t.size()) == nullptr;
    sqlite3_result_text(ctx, t.c_str(), terminated ? -1 : int(t.size()), SQLITE_TRANSIENT);
}

void toSqlite(sqlite3_context* ctx, const Value& v, bool mayHoldNul) {
    if (const auto* t = std::get_if<std::string>(&v)) return resultText(ctx, *t, mayHoldNul);
    const Value sql = sqlForm(v);
    if (const auto* i = std::get_if<int64_t>(&sql))
        sqlite3_result_int64(ctx, *i);
    else if (const auto* d = std::get_if<double>(&sql))
        sqlite3_result_double(ctx, *d);
    else if (const auto* t = std::get_if<std::string>(&sql))
        resultText(ctx, *t, false);
    else if (const auto* b = std::get_if<Bytes>(&sql))
        sqlite3_result_blob(ctx, b->data.data(), int(b->data.size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_null(ctx);
}

// An integer field, or an Alpha field of ASCII text in a code page that keeps ASCII, goes to
// SQLite straight from the record's bytes, as decodeField would give it but without a Value
// and a string between (these are most of what a scan reads). False: any other value.
bool resultPlainly(sqlite3_context* ctx, const Vtab& vt, std::string_view raw, int i) {
    const Field& f = vt.schema.fields[size_t(i)];
    const char* p = raw.data() + vt.table->offsets()[size_t(i)];
    if (f.type == FieldType::Alpha) {
        const size_t width = size_t(f.sizeByte);
        const size_t length = size_t(std::find(p, p + width, '\0') - p);
        if (length == 0 || !vt.table->codec().keepsAscii() ||
            std::any_of(p, p + length, [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
            return false;
        char text[256];  // an Alpha field holds 255 bytes at most; terminated, as resultText says why
        std::memcpy(text, p, length);
        text[length] = '\0';
        sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
        return true;
    }
    if (f.type != FieldType::Long && f.type != FieldType::Short && f.type != FieldType::AutoIncrement) return false;
    const int width = f.type == FieldType::Short ? 2 : 4;
    uint64_t bits = 0;
    for (int k = 0; k < width; ++k) bits = (bits << 8) | static_cast<unsigned char>(p[k]);
    if (bits == 0) return false;  // NULL
    sqlite3_result_int64(ctx, int64_t(bits) - (int64_t(1) << (8 * width - 1)));
    return true;
}

// SQLite asks only for the columns the statement uses (those of colUsed), each when it needs
// it: a field the statement leaves out is never decoded, so it cannot fail it either.
int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
    Cursor& c = cursorOf(cur);
    // An UPDATE asks for the columns it does not set this way: they keep their stored bytes.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    try {
        Vtab& vt = vtabOf(cur->pVtab);
        if (resultPlainly(ctx, vt, c.raw, i)) return SQLITE_OK;
        const Value v = fieldOf(c, vt, i);
        const auto* decimal = std::get_if<Decimal>(&v);
        if (decimal && vt.exact[size_t(i)] && vt.exact[size_t(i)]->wanted()) {
            const double d = realOf(*decimal);
            vt.exact[size_t(i)]->note(d, decimal->text);
            sqlite3_result_double(ctx, d);
        } else {
            toSqlite(ctx, v, isBlobType(vt.schema.fields[size_t(i)].type));
        }
        return SQLITE_OK;
    } catch (const std::exception& e) {
        // The value's own message names the table and the field; the record is known here.
        const std::string message = engineMessage(e) + "（レコード " + std::to_string(c.row + 1) + "）";
        sqlite3_result_error(ctx, message.c_str(), -1);
        return SQLITE_ERROR;
    }
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
    *out = cursorOf(cur).row;
    return SQLITE_OK;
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

int update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* newRowid) {
    Vtab& vt = vtabOf(v);
    try {
        if (vt.reader().readsOtherCodePage()) throw ReadOnlyError(otherCodePageReason(vt.reader()));
        if (argc == 1) {
            writerFor(vt, true).stageDelete(sqlite3_value_int64(argv[0]));
        } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
                return fail(v, engineMessage(Error("レコードの位置 (rowid) は指定できません。")));
            writerFor(vt, false).stageInsert(rowValues(vt, argc, argv));
            *newRowid = vt.reader().recordCount() + vt.pendingInserts++;
        } else {
            if (sqlite3_value_int64(argv[0]) != sqlite3_value_int64(argv[1]))
                return fail(v, engineMessage(Error("レコードの位置 (rowid) は変更できません。")));
            std::vector<bool> keep;
            for (int i = 2; i < argc; ++i) keep.push_back(sqlite3_value_nochange(argv[i]));
            writerFor(vt, true).stageUpdate(sqlite3_value_int64(argv[0]), rowValues(vt, argc, argv), keep);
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

void registerParadoxModule(sqlite3* db, const EngineContext& context, ExactDecimals* decimals, Session& session) {
    static const sqlite3_module module = makeModule();
    sqlite3_create_module_v2(db, "paradox", &module, new ModuleAux{context, decimals, session},
                             [](void* aux) { delete static_cast<ModuleAux*>(aux); });
}

}  // namespace pdx::sql
