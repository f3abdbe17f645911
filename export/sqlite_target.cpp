/*
 * Writes planned tables into an SQLite database and reads them back, one table per transaction. A
 * copy goes beginCopy, copyRow for the rows, finishCopy. An update goes beginChanges, removeRow
 * and insertRow, finishChanges. Both routes start in begin and commit in finish, and abort rolls
 * back. In between, plan_, insert_ and remove_ hold the current table's state, so two tables can't
 * be in progress on one object. Errors from SQLite are thrown as exceptions carrying the table,
 * the step and the SQL.
 */
#include "sqlite_target.h"

#include <sqlite3.h>
#include <cmath>

#include "engine/jet/dialect/tokens.h"

namespace pdxexport {
namespace {

using pdx::FieldType;

constexpr Dialect kDialect{"1", "0", "", "CAST({} AS REAL)"};

std::string quoted(const std::string& name) {
    return pdx::sql::quotedName(name);
}

// The autoincrement field is the whole key: it becomes SQLite's own counted row id.
bool rowidIdentity(const TablePlan& plan) {
    // Needs the identity in column 0 and a key of one column. With identity 0 and keyCount 2 this
    // is false, and the field becomes a plain integer inside a composite key.
    return plan.identity == 0 && plan.keyCount == 1;
}

// Relies on the key columns being the first keyCount columns of the plan; the placeholders follow
// that order. IS, unlike =, also matches NULL with NULL, so a row with an empty key field can be
// found. For two columns A and B it gives A IS ? AND B IS ?, with the names quoted.
std::string keyCondition(const TablePlan& plan) {
    std::string where;
    for (int i = 0; i < plan.keyCount; ++i)
        where += (i ? " AND " : "") + quoted(plan.columns[size_t(i)].name) + " IS ?";
    return where;
}

}  // namespace

// Owns one prepared statement and finalizes it on destruction. When preparing fails the destructor
// doesn't run, but SQLite has then left st_ null, so nothing leaks.
class SqliteTarget::Statement {
public:
    // `table` is the one the statement works on, for the message when SQLite refuses it.
    Statement(sqlite3* db, const std::string& sql, const std::string& table) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw refusal("SQLite", table, "文の準備", sql, sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
};

// A throwing constructor gets no destructor call, so both failure paths close the handle
// themselves. SQLite usually hands back a handle even when opening fails, because the error text
// lives in it. NOMUTEX means two threads must not use this connection at the same time.
SqliteTarget::SqliteTarget(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw TargetError("SQLite データベース " + file + " を開けません: " + why);
    }
    // Waits up to 5 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // A file that is not a database fails here.
    char* error = nullptr;
    // Opening alone doesn't read the file; this first query makes SQLite look at its header.
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &error) != SQLITE_OK) {
        // Copy the message before the buffer is freed and the connection closed, as both own text
        // it may point to.
        std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        throw TargetError("SQLite データベース " + file + " を開けません: " + why);
    }
}

SqliteTarget::~SqliteTarget() {
    // Statements must go first: sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    insert_.reset();
    remove_.reset();
    if (db_) sqlite3_close(db_);
}

// Gives the name for error messages; empty outside begin and finish or abort.
std::string SqliteTarget::table() const {
    return plan_ ? plan_->name : std::string();
}

// Call this right after the failing step, since another call on the connection may replace the
// error text. The SQL is taken from the statement and shows placeholders, not the bound values.
void SqliteTarget::fail(const std::string& table, std::string_view step, const Statement& st) {
    const char* sql = sqlite3_sql(st.get());
    throw refusal("SQLite", table, step, sql ? sql : "", sqlite3_errmsg(db_));
}

void SqliteTarget::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw refusal("SQLite", table(), "文の実行", sql, why);
    }
}

// These strings serve twice: beginCopy declares columns with them and holds compares them with an
// existing table. Changing one makes tables written earlier count as OtherColumns. SQLite derives
// only an affinity from them and doesn't enforce the length in VARCHAR(10).
std::string SqliteTarget::columnType(const TablePlan& plan, int column) {
    const pdx::Field& f = plan.columns[size_t(column)].field;
    switch (f.type) {
        case FieldType::Alpha:
            return "VARCHAR(" + std::to_string(f.sizeByte) + ")";
        case FieldType::Short:
            return "SMALLINT";
        case FieldType::Long:
        case FieldType::AutoIncrement:
            // Must be spelled exactly INTEGER, since SQLite accepts AUTOINCREMENT on no other type
            // name.
            return "INTEGER";
        case FieldType::Number:
            return "DOUBLE";
        case FieldType::Currency:
            return "NUMERIC";
        case FieldType::Bcd:
            // Text keeps the decimal digits as written; a numeric column would turn 1.10 into 1.1.
            return "TEXT";
        case FieldType::Date:
            return "DATE";
        case FieldType::Time:
            return "TIME";
        case FieldType::Timestamp:
            return "TIMESTAMP";
        case FieldType::Logical:
            return "BOOLEAN";
        case FieldType::Memo:
            return "TEXT";
        default:
            return "BLOB";
    }
}

void SqliteTarget::adapt(TablePlan&, Report&) const {}

// Changes v in place to what SQLite will store and returns a message for the user, or nullptr when
// there is nothing to tell. lost is only ever set to true here, so the caller has to clear it.
const char* SqliteTarget::fit(const Column& column, pdx::Value& v, bool& lost) const {
    // SQLite would store NaN as NULL anyway; doing it here lets the loss be reported.
    if (auto d = std::get_if<double>(&v); d && std::isnan(*d)) {
        v = std::monostate{};
        lost = true;
        return "NaN は SQLite に入らないため空にしました";
    }
    // Rounds to a whole millisecond without a message, for instance 1234.6 to 1235.
    if (auto t = std::get_if<pdx::Timestamp>(&v)) t->ms = std::round(t->ms);
    // The value stays null on purpose: inserting NULL into an INTEGER PRIMARY KEY makes SQLite
    // assign the number. This depends on plan_, so it only applies after begin.
    if (pdx::isNull(v) && column.field.type == FieldType::AutoIncrement && plan_ && rowidIdentity(*plan_)) {
        lost = true;
        return "空の自動採番値には SQLite が新しい番号を振りました";
    }
    return nullptr;
}

void SqliteTarget::begin(const TablePlan& plan) {
    // Only the address is kept, so the plan must outlive the matching finish or abort. It is set
    // before exec so that a failed BEGIN can name the table.
    plan_ = &plan;
    // IMMEDIATE takes the write lock now, so a conflict with another writer shows up here and not
    // halfway through the rows.
    exec("BEGIN IMMEDIATE");
}

// Table changes are part of the transaction in SQLite, so an abort after this brings back the
// dropped table with its rows.
void SqliteTarget::beginCopy(const TablePlan& plan) {
    begin(plan);
    std::string sql = "CREATE TABLE " + quoted(plan.name) + " (";
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        sql += (i ? ", " : "") + quoted(plan.columns[i].name) + " " + columnType(plan, int(i)) +
               columnRules(plan.columns[i], quoted(plan.columns[i].name), kDialect);
        // AUTOINCREMENT is only allowed within the column's own definition, so this key can't use
        // the table-level clause below.
        if (rowidIdentity(plan) && i == 0) sql += " PRIMARY KEY AUTOINCREMENT";
    }
    // Other keys, single or composite, go in a separate clause. A table with keyCount 0 gets none.
    if (plan.keyCount > 0 && !rowidIdentity(plan)) {
        sql += ", PRIMARY KEY (";
        for (int i = 0; i < plan.keyCount; ++i) sql += (i ? ", " : "") + quoted(plan.columns[size_t(i)].name);
        sql += ")";
    }
    // SQLite resolves the parent when it checks, so the parent may come after the child; with
    // foreign_keys off, as here, dropping a parent to make it again leaves its children be.
    for (size_t k = 0; k < plan.foreignKeys.size(); ++k) sql += ", " + foreignKeyClause(plan, k);
    sql += ")";
    // Dropping the table also removes its indexes and its row in sqlite_sequence.
    exec("DROP TABLE IF EXISTS " + quoted(plan.name));
    exec(sql);
    // No column names are listed, so values go in by position, in plan order.
    std::string insert = "INSERT INTO " + quoted(plan.name) + " VALUES (";
    for (size_t i = 0; i < plan.columns.size(); ++i) insert += i ? ", ?" : "?";
    insert_ = std::make_unique<Statement>(db_, insert + ")", plan.name);
}

// Binds row[i] to parameter first + i; SQLite numbers parameters from 1. Strings and blobs are
// bound as SQLITE_STATIC, without a copy, so the row must stay unchanged until the statement has
// been stepped.
void SqliteTarget::bindRow(Statement& st, const Row& row, size_t count, int first) {
    sqlite3_stmt* s = st.get();
    for (size_t i = 0; i < count; ++i) {
        int at = first + int(i);
        const pdx::Value& v = row[i];
        int rc = std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    return sqlite3_bind_null(s, at);
                else if constexpr (std::is_same_v<T, bool>)
                    return sqlite3_bind_int(s, at, x ? 1 : 0);
                else if constexpr (std::is_same_v<T, int64_t>)
                    return sqlite3_bind_int64(s, at, x);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(s, at, x);
                else if constexpr (std::is_same_v<T, std::string>)
                    return sqlite3_bind_text64(s, at, x.data(), x.size(), SQLITE_STATIC, SQLITE_UTF8);
                else if constexpr (std::is_same_v<T, pdx::Decimal>)
                    return sqlite3_bind_text64(s, at, x.text.data(), x.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                else if constexpr (std::is_same_v<T, pdx::Bytes>)
                    return sqlite3_bind_blob64(s, at, x.data.data(), x.data.size(), SQLITE_STATIC);
                else {
                    // One buffer serves all date and time values of a row, so SQLite must take a
                    // copy (SQLITE_TRANSIENT). With SQLITE_STATIC, a row with two dates would
                    // point both parameters at the text of the second.
                    std::string& text = scratch_;
                    text.clear();
                    if constexpr (std::is_same_v<T, pdx::Date>)
                        appendDate(text, x);
                    else if constexpr (std::is_same_v<T, pdx::Time>)
                        appendTime(text, x);
                    else
                        appendTimestamp(text, x);
                    return sqlite3_bind_text64(s, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                }
            },
            v);
        if (rc != SQLITE_OK) fail(table(), "値の受け渡し", st);
    }
}

void SqliteTarget::copyRow(const Row& row) {
    insertRow(row);
}

void SqliteTarget::insertRow(const Row& row) {
    // The row needs one value per plan column: an extra one fails to bind, and a missing one keeps
    // whatever the parameter held before.
    bindRow(*insert_, row, row.size());
    if (sqlite3_step(insert_->get()) != SQLITE_DONE) fail(table(), "行の書き込み", *insert_);
    // A reset makes the statement ready for the next row. It keeps the old bindings, which bindRow
    // overwrites before the next step.
    sqlite3_reset(insert_->get());
}

// Shared end of copies and changes: indexes if asked for, then the autoincrement counter, then the
// commit.
void SqliteTarget::finish(bool withIndexes) {
    const TablePlan& plan = *plan_;
    // Indexes are built after the rows are in, which costs less than updating them on each insert.
    for (const auto& index : withIndexes ? plan.indexes : std::vector<Index>{}) {
        std::string sql = "CREATE INDEX " + quoted(index.name) + " ON " + quoted(plan.name) + " (";
        for (size_t i = 0; i < index.columns.size(); ++i)
            sql += (i ? ", " : "") + quoted(plan.columns[size_t(index.columns[i])].name);
        // Index names are shared across the whole database, so the name may still be taken even
        // though the old table is gone.
        exec("DROP INDEX IF EXISTS " + quoted(index.name));
        exec(sql + ")");
    }
    // With lastIssued 50 and a highest id of 42, the counter becomes 50 and the next row gets 51,
    // so numbers of deleted rows aren't reused.
    if (rowidIdentity(plan)) {
        // The next number goes on from the table's counter, or from the highest id if that is more.
        Statement st(db_, "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?", plan.name);
        sqlite3_bind_int64(st.get(), 1, plan.lastIssued);
        sqlite3_bind_text(st.get(), 2, plan.name.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(st.get()) != SQLITE_DONE) fail(plan.name, "自動採番の続きの設定", st);
        // SQLite adds a table's counter row at the first insert, so a table without rows has none
        // to update. An update that leaves the value the same still counts as a change.
        if (sqlite3_changes(db_) == 0) {
            Statement add(db_, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", plan.name);
            sqlite3_bind_text(add.get(), 1, plan.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(add.get(), 2, plan.lastIssued);
            if (sqlite3_step(add.get()) != SQLITE_DONE) fail(plan.name, "自動採番の続きの設定", add);
        }
    }
    insert_.reset();
    remove_.reset();
    exec("COMMIT");
    // Cleared only after COMMIT succeeds, so a failed commit can still name the table and be
    // followed by abort.
    plan_ = nullptr;
}

void SqliteTarget::finishCopy(Report& report) {
    // Covers an identity outside column 0 or within a composite key, where SQLite won't number new
    // rows.
    if (plan_->identity >= 0 && !rowidIdentity(*plan_))
        report.note(plan_->name, plan_->columns[size_t(plan_->identity)].name,
                    "主キーそのものでない自動採番項目は SQLite では普通の整数列になります", false);
    finish(true);
}

// The indexes are there from the copy.
void SqliteTarget::finishChanges(Report&) {
    finish(false);
}

void SqliteTarget::abort() noexcept {
    insert_.reset();
    remove_.reset();
    // Autocommit is on when no transaction is open, as after a failed BEGIN or an error on which
    // SQLite rolled back by itself. ROLLBACK is skipped then.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    plan_ = nullptr;
}

// Compares names and declared types in order, as exact text; keys, rules and indexes are not
// looked at.
Target::Holding SqliteTarget::holds(const TablePlan& plan) {
    Statement st(db_, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid", plan.name);
    sqlite3_bind_text(st.get(), 1, plan.name.c_str(), -1, SQLITE_STATIC);
    size_t i = 0;
    bool same = true;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        auto text = [&](int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c))); };
        // The bound on i covers a table with more columns than the plan; one with fewer is caught
        // by the count after the loop.
        same =
            same && i < plan.columns.size() && text(0) == plan.columns[i].name && text(1) == columnType(plan, int(i));
        ++i;
    }
    if (i == 0) return Holding::Nothing;
    return same && i == plan.columns.size() ? Holding::Same : Holding::OtherColumns;
}

// Turns stored values back into the types bindRow took, guided by the plan's field types. Columns
// are selected by name, so rows come in plan order.
void SqliteTarget::readRows(const TablePlan& plan, const std::function<void(const Row&)>& each) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < plan.columns.size(); ++i) sql += (i ? ", " : "") + quoted(plan.columns[i].name);
    Statement st(db_, sql + " FROM " + quoted(plan.name), plan.name);
    sqlite3_stmt* s = st.get();
    // One Row is reused for the whole read, so the callback must copy what it wants to keep.
    Row row(plan.columns.size());
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (size_t i = 0; i < row.size(); ++i) {
            int c = int(i);
            // Checked before any conversion, because SQLite would read NULL as 0 or as a null text
            // pointer.
            if (sqlite3_column_type(s, c) == SQLITE_NULL) {
                row[i] = std::monostate{};
                continue;
            }
            auto text = [&] {
                // Fetch the text before its length, so that the byte count belongs to the UTF-8
                // form. Using the count also keeps embedded zero bytes.
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                return std::string(p, size_t(sqlite3_column_bytes(s, c)));
            };
            switch (plan.columns[i].field.type) {
                case FieldType::Alpha:
                case FieldType::Memo:
                    row[i] = text();
                    break;
                case FieldType::Short:
                case FieldType::Long:
                case FieldType::AutoIncrement:
                    row[i] = int64_t(sqlite3_column_int64(s, c));
                    break;
                case FieldType::Number:
                case FieldType::Currency:
                    row[i] = sqlite3_column_double(s, c);
                    break;
                case FieldType::Bcd:
                    row[i] = pdx::Decimal{text()};
                    break;
                case FieldType::Logical:
                    row[i] = sqlite3_column_int(s, c) != 0;
                    break;
                case FieldType::Date: {
                    pdx::Date d;
                    // Text that doesn't parse as a date is passed on as a string, not dropped;
                    // times and timestamps do the same.
                    row[i] = parseDate(text(), d) ? pdx::Value(d) : pdx::Value(text());
                    break;
                }
                case FieldType::Time: {
                    pdx::Time t;
                    row[i] = parseTime(text(), t) ? pdx::Value(t) : pdx::Value(text());
                    break;
                }
                case FieldType::Timestamp: {
                    pdx::Timestamp t;
                    row[i] = parseTimestamp(text(), t) ? pdx::Value(t) : pdx::Value(text());
                    break;
                }
                default: {
                    const char* p = static_cast<const char*>(sqlite3_column_blob(s, c));
                    // SQLite returns a null pointer for a zero-length blob, which becomes empty
                    // Bytes, distinct from NULL.
                    row[i] = pdx::Bytes{std::string(p ? p : "", size_t(sqlite3_column_bytes(s, c)))};
                }
            }
        }
        each(row);
    }
    // The loop also ends on an error, so the callback may already have received some rows when
    // this throws.
    if (rc != SQLITE_DONE) fail(plan.name, "行の読み出し", st);
}

// Works on the existing table, whose columns must be in plan order because the insert goes by
// position. The plan needs at least one key column, or the DELETE has no condition to prepare.
void SqliteTarget::beginChanges(const TablePlan& plan) {
    begin(plan);
    std::string insert = "INSERT INTO " + quoted(plan.name) + " VALUES (";
    for (size_t i = 0; i < plan.columns.size(); ++i) insert += i ? ", ?" : "?";
    insert_ = std::make_unique<Statement>(db_, insert + ")", plan.name);
    remove_ = std::make_unique<Statement>(db_, "DELETE FROM " + quoted(plan.name) + " WHERE " + keyCondition(plan),
                                          plan.name);
}

void SqliteTarget::removeRow(const Row& key) {
    // Only the first keyCount values of key are used. If no row matches, the step still ends in
    // SQLITE_DONE, so a missing row is not an error.
    bindRow(*remove_, key, size_t(plan_->keyCount));
    if (sqlite3_step(remove_->get()) != SQLITE_DONE) fail(table(), "行の削除", *remove_);
    sqlite3_reset(remove_->get());
}

// Counts child rows without a parent and reports them; it changes no data. It should run once the
// parent tables are filled, or rows still to come count as missing.
void SqliteTarget::linkParents(const TablePlan& plan, Report& report) {
    for (size_t k = 0; k < plan.foreignKeys.size(); ++k) {
        Statement st(db_, orphanQuery(plan, k), plan.name);
        // The count arrives as a row even when it is zero, so anything else is an error.
        if (sqlite3_step(st.get()) != SQLITE_ROW) fail(plan.name, "外部キーの確かめ", st);
        int64_t orphans = sqlite3_column_int64(st.get(), 0);
        if (orphans > 0)
            report.note(plan.name, "",
                        "外部キー " + foreignKeyName(plan, k) + " の親 " + plan.foreignKeys[k].parent + " にない行が " +
                            std::to_string(orphans) +
                            " 行あります（SQLite は foreign_keys を ON にしたときだけ確かめます）",
                        false);
    }
}

}  // namespace pdxexport
