// The cursor of the "paradox" module: a filter takes the table's SHARED lock and the range of
// rows its plan gives, the cursor steps through the records block by block, and each column
// SQLite asks for is decoded from the record's bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/sql/paradox_vtab_parts.h"
#include "engine/text/codepage.h"

namespace pdx::sql::vtab {
namespace {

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
    for (; c.row < c.end; ++c.row) {
        if (c.source && (c.row < c.blockFirst || c.row >= c.blockEnd)) {
            c.block = c.source->rawRecord(c.row);
            c.blockFirst = c.row;
            c.blockEnd = c.row + 1;
        } else if (c.row < c.blockFirst || c.row >= c.blockEnd) {
            c.blockFirst = vt.table->blockOf(c.row, c.block, c.end);
            c.blockEnd = c.blockFirst + int64_t(c.block.size() / c.recordSize);
        }
        c.raw = std::string_view(c.block.data() + size_t(c.row - c.blockFirst) * c.recordSize, c.recordSize);
        bool ok = true;
        for (const auto& t : c.tests) ok = ok && passes(fieldOf(c, vt, t.column), t.op, t.value);
        if (ok) break;
    }
    if (c.row >= c.end) c.scope.reset();  // the scan is over: a commit may go ahead
    return SQLITE_OK;
}

// Which fields the cursor hands to SQLite from their bytes, and where they are.
void planPlainFields(Cursor& c, const Table& t) {
    const auto& fields = t.schema().fields;
    c.plain.assign(fields.size(), {});
    for (size_t i = 0; i < fields.size(); ++i) {
        PlainField& p = c.plain[i];
        p.offset = uint32_t(t.offsets()[i]);
        const FieldType type = fields[i].type;
        if (type == FieldType::Short || type == FieldType::Long || type == FieldType::AutoIncrement)
            p.kind = PlainField::Integer;
        else if (type == FieldType::Alpha && t.codec().keepsAscii())
            p.kind = PlainField::AsciiText;
        if (p.kind != PlainField::Decoded) p.width = uint8_t(fields[i].width());
    }
}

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

// A full Alpha field has no NUL after its text: it goes through a terminated copy, as
// resultText says why.
[[gnu::noinline]] void resultFullWidth(sqlite3_context* ctx, const char* p, size_t length) {
    char text[256];  // an Alpha field holds 255 bytes at most
    std::memcpy(text, p, length);
    text[length] = '\0';
    sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
}

// An integer field, or an Alpha field of ASCII text in a code page that keeps ASCII, goes to
// SQLite straight from the record's bytes, as decodeField would give it but without a Value
// and a string between (these are most of what a scan reads). False: any other value.
bool resultPlainly(sqlite3_context* ctx, const PlainField& f, const char* record) {
    const char* p = record + f.offset;
    if (f.kind == PlainField::AsciiText) {
        size_t length = 0;
        unsigned char high = 0;
        for (; length < f.width && p[length] != '\0'; ++length) high |= static_cast<unsigned char>(p[length]);
        if (length == 0 || (high & 0x80)) return false;
        if (length == f.width) {
            resultFullWidth(ctx, p, length);
        } else {
            sqlite3_result_text(ctx, p, -1, SQLITE_TRANSIENT);  // the padding's NUL ends it
        }
        return true;
    }
    if (f.kind != PlainField::Integer) return false;
    uint64_t bits = 0;
    for (int k = 0; k < f.width; ++k) bits = (bits << 8) | static_cast<unsigned char>(p[k]);
    if (bits == 0) return false;  // NULL
    sqlite3_result_int64(ctx, int64_t(bits) - (int64_t(1) << (8 * f.width - 1)));
    return true;
}

// Any other value: decoded as a Value, and given in its SQL form.
[[gnu::noinline]] int resultDecoded(Cursor& c, Vtab& vt, sqlite3_context* ctx, int i) {
    try {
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

}  // namespace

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
        c.recordSize = t.header().recordSize;
        planPlainFields(c, t);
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

// SQLite asks only for the columns the statement uses (those of colUsed), each when it needs
// it: a field the statement leaves out is never decoded, so it cannot fail it either.
int column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
    Cursor& c = cursorOf(cur);
    // An UPDATE asks for the columns it does not set this way: they keep their stored bytes.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    if (resultPlainly(ctx, c.plain[size_t(i)], c.raw.data())) return SQLITE_OK;
    return resultDecoded(c, vtabOf(cur->pVtab), ctx, i);
}

int rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
    *out = cursorOf(cur).row;
    return SQLITE_OK;
}

}  // namespace pdx::sql::vtab
