/*
 * Holds one set of rows in memory and writes it out twice, as Paradox tables and as a plain SQLite
 * database, so that the two can be asked the same questions. Both writers walk fixtureTables(),
 * which keeps them in step: a change to a row there reaches both sides. Query results come back
 * through csvCells and rowsText, which turn each value into text with cell(). The SQLite writer
 * uses the same cell() for values that SQLite has no type for, so dates are stored there in the
 * text form in which results are compared.
 */
#include "sql_fixture.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/paradox_vtab.h"

namespace sqltest {
namespace {

using pdx::FieldType;
using pdx::Value;

// The size is narrowed to one byte, so it must not exceed 255.
pdx::Field field(const std::string& name, FieldType type, int size = 0) {
    return {name, type, uint8_t(size)};
}

const Value null = std::monostate{};
Value text(const char* s) {
    return std::string(s);
}
// The parameter type picks the alternative the Value holds. A bare literal could end up as another
// one, and the choice matters: bind() stores integers and doubles differently.
Value integer(int64_t i) {
    return i;
}
Value real(double d) {
    return d;
}

// Doubles embedded quotes, as SQL requires: a"b becomes "a""b". Going byte by byte is fine for
// UTF-8 names, because the quote byte never occurs inside a multibyte character.
std::string quotedName(const std::string& name) {
    std::string s = "\"";
    for (char c : name) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

// Formats a double as SQLite prints a REAL: up to 15 significant digits, and the ! flag keeps a
// decimal point, so 300 becomes 300.0 and not 300. The buffer belongs to SQLite and is copied
// before being freed.
std::string realText(double d) {
    char* s = sqlite3_mprintf("%!.15g", d);
    std::string out(s);
    sqlite3_free(s);
    return out;
}

// Gives the text the shell would print for the value. NULL is marked by the flag and not by its
// empty text, so it stays distinct from an empty string. Logicals become 1 and 0, since SQLite has
// no boolean type.
pdxtest::CsvField cell(const Value& v) {
    struct Visitor {
        pdxtest::CsvField operator()(std::monostate) const { return {true, ""}; }
        pdxtest::CsvField operator()(bool b) const { return {false, b ? "1" : "0"}; }
        pdxtest::CsvField operator()(int64_t i) const { return {false, std::to_string(i)}; }
        pdxtest::CsvField operator()(double d) const { return {false, realText(d)}; }
        pdxtest::CsvField operator()(const std::string& s) const { return {false, s}; }
        pdxtest::CsvField operator()(const pdx::Decimal& d) const { return {false, d.text}; }
        pdxtest::CsvField operator()(pdx::Date d) const { return {false, pdx::formatDate(d)}; }
        pdxtest::CsvField operator()(pdx::Time t) const { return {false, pdx::formatTime(t)}; }
        pdxtest::CsvField operator()(pdx::Timestamp t) const { return {false, pdx::formatTimestamp(t)}; }
        pdxtest::CsvField operator()(const pdx::Bytes& b) const { return {false, b.data}; }
    };
    return std::visit(Visitor{}, v);
}

// SQLITE_DONE also counts as success because that is what stepping an INSERT returns. The message
// comes from the connection's latest error, so call this before using the connection for something
// else.
void check(int rc, sqlite3* db, const std::string& what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

// Parameter numbers start at 1. Types with no SQLite counterpart, such as dates and times, go in
// as text.
void bind(sqlite3_stmt* st, int i, const Value& v) {
    if (const auto* b = std::get_if<bool>(&v))
        sqlite3_bind_int(st, i, *b ? 1 : 0);
    else if (const auto* n = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(st, i, *n);
    else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, i, *d);
    else if (isNull(v))
        sqlite3_bind_null(st, i);
    else {
        // s ends with this block, so SQLITE_TRANSIENT makes SQLite take its own copy.
        std::string s = cell(v).text;
        sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
    }
}

}  // namespace

Value date(int y, int m, int d) {
    return pdx::Date{pdx::daysFromCivil(y, m, d)};
}
// Milliseconds since midnight: 8:00:00.250 is 28,800,250.
Value timeOfDay(int h, int m, int s, int ms) {
    return pdx::Time{((h * 60 + m) * 60 + s) * 1000 + ms};
}

// Built on the first call and shared afterwards. Rows of the keyed tables are listed in ascending
// key order, so the order of insertion into SQLite equals the key order of the Paradox table;
// tests that compare unsorted results rely on this.
const std::vector<FixtureTable>& fixtureTables() {
    static const std::vector<FixtureTable> tables = [] {
        // Comes to 350 characters, far more than the note field's size of 20, so the test covers a
        // memo that does not fit in its record.
        const std::string longMemo = [] {
            std::string s;
            for (int i = 0; i < 40; ++i) s += "長いメモの行" + std::to_string(i) + "。";
            return s;
        }();
        std::vector<FixtureTable> t;
        // Id 4 is left out on purpose for lookups that must find nothing. The texts mix full-width
        // and half-width kana, an ideographic space, a comma and an apostrophe, which try the code
        // page conversion and the quoting.
        t.push_back({"顧客",
                     {field("id", FieldType::Long), field("name", FieldType::Alpha, 20),
                      field("city", FieldType::Alpha, 10), field("credit", FieldType::Number)},
                     1,
                     {
                         {integer(-3), text("髙橋一郎"), text("大阪"), real(1500.5)},
                         {integer(0), text("ﾃｽﾄ ﾕｰｻﾞｰ"), null, null},
                         {integer(1), text("山田太郎"), text("東京"), real(50000)},
                         {integer(2), text("佐藤花子"), text("横浜"), real(120000.25)},
                         {integer(3), text("Smith, John"), text("osaka"), real(0.1)},
                         {integer(5), text("鈴木　一"), text("東京"), real(75000)},
                         {integer(6), text("田中「二」"), text("名古屋"), real(-20)},
                         {integer(7), text("O'Brien"), text("Tokyo"), real(300)},
                     }});
        // Has no key fields. Order 5 is NULL in most fields, order 6 names a customer that does
        // not exist, and orders 1 and 8 share date and amount. Expected results in the tests are
        // counted from these rows.
        t.push_back(
            {"orders",
             {field("order_no", FieldType::Long), field("cust", FieldType::Long), field("ordered", FieldType::Date),
              field("at", FieldType::Time), field("amount", FieldType::Currency), field("paid", FieldType::Logical),
              field("note", FieldType::Memo, 20)},
             0,
             {
                 {integer(1), integer(1), date(2024, 1, 5), timeOfDay(9, 30, 0), real(1200.5), true, text("至急")},
                 {integer(2), integer(2), date(2024, 1, 20), timeOfDay(14, 5, 30), real(300), false, null},
                 {integer(3), integer(1), date(2024, 2, 1), timeOfDay(0, 0, 0), real(45.75), true,
                  text("午前中に配達")},
                 {integer(4), integer(5), date(2024, 2, 29), timeOfDay(23, 59, 59), real(99999.99), true,
                  text(longMemo.c_str())},
                 {integer(5), integer(3), null, null, null, null, text("日付なし")},
                 {integer(6), integer(99), date(2023, 12, 31), timeOfDay(12, 0, 0), real(-50.25), false,
                  text("返品、至急")},
                 {integer(7), integer(2), date(2024, 3, 15), timeOfDay(8, 0, 0, 250), real(0.1), true,
                  text("ｶﾀｶﾅのメモ")},
                 {integer(8), integer(1), date(2024, 1, 5), timeOfDay(17, 45, 0), real(1200.5), null, null},
             }});
        // The key is order_no with line_no, so order_no repeats. Orders 5 and 6 have no lines, and
        // one quantity and one price are NULL.
        t.push_back(
            {"lines",
             {field("order_no", FieldType::Long), field("line_no", FieldType::Short),
              field("item", FieldType::Alpha, 12), field("qty", FieldType::Long), field("price", FieldType::Currency)},
             2,
             {
                 {integer(1), integer(1), text("ペン"), integer(10), real(120)},
                 {integer(1), integer(2), text("ノート"), integer(5), real(250)},
                 {integer(2), integer(1), text("ペン"), integer(1), real(120)},
                 {integer(3), integer(1), text("消しゴム"), integer(3), real(80)},
                 {integer(3), integer(2), text("ペン"), integer(2), real(120)},
                 {integer(3), integer(3), text("定規"), integer(1), real(300)},
                 {integer(4), integer(1), text("ノート"), integer(100), real(250)},
                 {integer(7), integer(1), text("ペン"), null, real(120)},
                 {integer(8), integer(2), text("ファイル"), integer(4), null},
             }});
        return t;
    }();
    return tables;
}

// The file must exist before the writer opens it, and the commit comes once, after the last row.
// Texts must be representable in code page 932.
void writeParadoxTable(const std::filesystem::path& folder, const FixtureTable& table) {
    pdx::CreateOptions options;
    options.keyFieldCount = table.keyFields;
    options.codePage = 932;
    const auto path = folder / (table.name + ".DB");
    pdx::createTable(path, table.fields, options);
    pdx::TableWriter writer(path);
    for (const auto& row : table.rows) writer.insert(row);
    writer.commit();
}

void writeParadoxFixture(const std::filesystem::path& folder) {
    for (const auto& t : fixtureTables()) writeParadoxTable(folder, t);
}

// Expects a new file, since CREATE TABLE fails if the table exists. No primary key is declared, so
// the tables keep their rows in insertion order and id stays an ordinary column.
void writeSqliteFixture(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
    for (const auto& t : fixtureTables()) {
        // Both statements grow together, one column and one placeholder per field, and get their
        // closing parenthesis only when used. Three fields give VALUES(?, ?, ? here.
        std::string ddl = "CREATE TABLE " + quotedName(t.name) + "(",
                    insert = "INSERT INTO " + quotedName(t.name) + " VALUES(";
        for (size_t i = 0; i < t.fields.size(); ++i) {
            // CURRENCY would have NUMERIC affinity and store 300.0 as the integer 300; the virtual
            // table gives Currency as REAL.
            const FieldType type = t.fields[i].type;
            ddl += (i ? ", " : "") + quotedName(t.fields[i].name) + " " +
                   (type == FieldType::Currency ? "REAL" : pdx::sql::declaredType(type));
            insert += i ? ", ?" : "?";
        }
        check(sqlite3_exec(db, (ddl + ")").c_str(), nullptr, nullptr, nullptr), db, ddl);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr), db, insert);
        for (const auto& row : t.rows) {
            // Resetting a statement keeps its old bindings, so each parameter is bound anew for
            // every row, NULLs included.
            for (size_t i = 0; i < row.size(); ++i) bind(st, int(i + 1), row[i]);
            int rc = sqlite3_step(st);
            // Makes the statement ready for the next row before the result is checked. Resetting
            // after a failed step keeps the error, so check() still reports the right message.
            sqlite3_reset(st);
            check(rc, db, insert);
        }
        // Must come before the guard runs, as sqlite3_close refuses while a statement is open.
        sqlite3_finalize(st);
    }
}

std::vector<std::vector<pdxtest::CsvField>> csvCells(const pdx::sql::Result& result) {
    std::vector<std::vector<pdxtest::CsvField>> rows;
    const int columns = int(result.columns().size());
    for (int64_t r = 0; r < result.rowCount(); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < columns; ++c) row.push_back(cell(result.value(r, c)));
    }
    return rows;
}

// Compact form for expected results written in tests, such as 0,-3;1,0;7,7. Text is not quoted, so
// a value with a comma reads like two fields; csvCells keeps them apart.
std::string rowsText(const pdx::sql::Result& result) {
    std::string out;
    for (const auto& row : csvCells(result)) {
        if (!out.empty()) out += ';';
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "," : "") + (row[i].null ? std::string("NULL") : row[i].text);
    }
    return out;
}

}  // namespace sqltest
