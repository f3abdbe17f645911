// The planning half of the "paradox" module: which constraints a plan takes (xBestIndex), and
// how the filter turns the plan's arguments into a range of rows and tests of its own.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/codec.h"
#include "engine/sql/paradox_vtab_parts.h"

namespace pdx::sql::vtab {
namespace {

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

}  // namespace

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

}  // namespace pdx::sql::vtab
