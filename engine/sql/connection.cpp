/*
 * Runs SQL on a folder of tables through an in-memory SQLite database that declares the readable
 * ones as virtual tables. Statements pass through execute, which sends transaction control to the
 * session and leaves the rest to executeOne; that tries DDL, a plain table view, rows tied to
 * records and finally an ordinary prepared statement. Scripts are split and go the same way one
 * statement at a time, inside a transaction of their own where needed. The session's open or
 * closed state decides which of these ways may be used and how an error is worded.
 */
#include "connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <regex>

#include "engine/error.h"
#include "engine/jet/dialect/jet_dialect.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/jet/functions/jet_functions.h"
#include "engine/jet/messages.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/ddl.h"
#include "engine/sql/exact_decimals.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/sql/sandbox.h"
#include "engine/sql/script.h"
#include "engine/sql/session.h"
#include "engine/sql/statement.h"
#include "engine/sql/table_result.h"
#include "engine/sql/table_rows.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::sql {
namespace {

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(db);
        // SQLite allocated this text, so it is freed only after `message` has its own copy.
        sqlite3_free(err);
        throw SqlError(japaneseMessage(message));
    }
}

// True for an empty text too. A comment is not blank here; SQLite compiles it to no statement,
// which callers check separately.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); });
}

// `select * from T`, the statement a table view runs: the name of T, or empty.
std::string wholeTableName(const std::string& sql) {
    // A bare name is any run without spaces, quotes or semicolons, so a WHERE clause prevents a
    // match, but `select * from a,b` gives "a,b". The result is therefore only a candidate until
    // it is looked up in the folder.
    static const std::regex pattern(R"(^\s*select\s+\*\s+from\s+("(?:[^"]|"")+"|[^\s";]+)\s*;?\s*$)",
                                    std::regex::icase);
    std::smatch m;
    if (!std::regex_match(sql, m, pattern)) return {};
    std::string name = m[1];
    if (name.front() == '"') {
        std::string inner;
        // Drops the outer quotes and halves the doubled ones: `"a""b"` keeps a, keeps the first
        // inner quote and skips the second, then keeps b, giving `a"b`.
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            inner += name[i];
            if (name[i] == '"') ++i;
        }
        return inner;
    }
    return name;
}

// The columns that show the fields of the folder's tables, for the columns of one result:
// from the tables SQL holds open, each asked once.
FieldColumns fieldColumns(const DeclaredTables& tables) {
    // Shared, so that copies of the returned function use one cache. `tables` is held by reference
    // and must outlive them all.
    auto read = std::make_shared<std::map<std::string, std::vector<ResultColumn>>>();
    return [&tables, read](const std::string& name, const std::string& field) -> std::optional<ResultColumn> {
        auto it = read->find(name);
        if (it == read->end()) {
            std::vector<ResultColumn> columns;
            if (const Table* table = tables.find(name))
                for (int i = 0; i < int(table->schema().fields.size()); ++i) columns.push_back(tableColumn(*table, i));
            // A table that was not found is stored with an empty list, so it is not looked up
            // again either.
            it = read->emplace(name, std::move(columns)).first;
        }
        for (const ResultColumn& column : it->second)
            if (text::equalIgnoreCase(column.name, field)) return column;
        return std::nullopt;
    };
}

}  // namespace

Connection::Connection(const std::filesystem::path& folder, int codePage, std::shared_ptr<const EngineContext> context)
    : folder_(folder), codePage_(codePage), context_(orDefault(std::move(context))) {
    // With an error code is_directory does not throw, so a path that cannot be examined gets the
    // same message as a missing one.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        throw SqlError("データベースのフォルダ " + folder.string() + " が見つかりません。");
    // Checked here: a table that cannot be opened is only left out of SQL.
    if (codePage && !text::isSupportedCodePage(codePage))
        throw SqlError("コードページ " + std::to_string(codePage) + " には対応していません。");
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and the destructor does not
        // run for a constructor that throws.
        sqlite3_close(db_);
        throw SqlError("SQL エンジンを開始できません。");
    }
    sandbox_ = std::make_unique<Sandbox>(db_);
    decimals_ = std::make_unique<ExactDecimals>();
    declared_ = std::make_unique<DeclaredTables>();
    session_ = std::make_unique<Session>(*context_);
    // The module receives the session, decimals and declared tables here, so they must exist
    // before this call, and the module before refreshCatalog creates tables with it.
    registerParadoxModule(db_, *context_, *session_, decimals_.get(), declared_.get());
    registerJetFunctions(db_);
    refreshCatalog();
}

void Connection::setStopCheck(std::function<bool()> stop) {
    stop_ = std::move(stop);
    // SQLite calls back every so many steps of its virtual machine: often enough for a
    // button to answer within a moment, rarely enough to cost nothing measurable.
    constexpr int kStepsBetweenChecks = 20000;
    if (!stop_) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return;
    }
    // SQLite keeps `this` for the callback, so the object must stay at its address while the check
    // is set.
    sqlite3_progress_handler(db_, kStepsBetweenChecks, &Connection::askStop, this);
}

// Nothing may be thrown through SQLite: a check that fails stops the statement.
int Connection::askStop(void* self) noexcept {
    try {
        // A nonzero answer makes SQLite interrupt the running statement, whose step then fails.
        return static_cast<Connection*>(self)->stop_() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

Connection::~Connection() {
    // The sandbox was built on the handle, so it goes first. The objects given to the module are
    // members, destroyed only after this body, so they are still there when closing the database
    // disconnects the virtual tables.
    sandbox_.reset();
    sqlite3_close(db_);
}

bool Connection::transactionOpen() const {
    return session_->inTransaction();
}

void Connection::begin() {
    session_->begin();
}

void Connection::commit() {
    if (!session_->inTransaction()) throw SqlError("トランザクションは始まっていません。");
    try {
        // The words added below promise that every table is as it was before BEGIN, so the session
        // must have taken its changes back by the time it throws.
        session_->commit();
    } catch (const std::exception& e) {
        throw SqlError(std::string(e.what()) +
                       " トランザクションの変更は取り消され、どのテーブルも BEGIN の前のままです。");
    }
}

void Connection::rollback() {
    if (!session_->inTransaction()) throw SqlError("トランザクションは始まっていません。");
    session_->rollback();
}

// Unlike release and rollbackTo, this does not demand an open transaction; that case is left to
// the session.
void Connection::savepoint(const std::string& name) {
    session_->savepoint(name);
}

// True when the release also committed the transaction, which is how execute chooses its message.
bool Connection::release(const std::string& name) {
    if (!session_->inTransaction()) throw SqlError("トランザクションは始まっていません。");
    try {
        return session_->release(name);
    } catch (const std::exception& e) {
        if (session_->inTransaction()) throw;  // no such savepoint: nothing changed
        throw SqlError(std::string(e.what()) +
                       " トランザクションの変更は取り消され、どのテーブルも BEGIN の前のままです。");
    }
}

void Connection::rollbackTo(const std::string& name) {
    if (!session_->inTransaction()) throw SqlError("トランザクションは始まっていません。");
    session_->rollbackTo(name);
}

std::vector<std::string> Connection::changedTables() const {
    return session_->changedTables();
}

namespace {

// Only a hint for runScript: a statement that is empty or cannot be prepared counts as giving no
// rows.
bool givesRowsWhenRun(Connection& c, const std::string& sql) {
    try {
        return c.returnsRows(sql).value_or(false);
    } catch (const std::exception&) {
        return false;  // run() reports the fault itself
    }
}

}  // namespace

// Runs the statements in order and stops at the first failure. Two or more statements get a
// transaction around them unless the script has transaction statements of its own or one is
// already open; a single statement is never wrapped. The outcome is the last statement's, with the
// changes of all of them added up.
Outcome Connection::runScript(std::string_view script, bool streamed) {
    using Verb = TransactionStatement::Verb;
    const auto statements = splitScript(script);
    if (statements.empty()) throw SqlError("SQL 文が空です。");
    bool ownControl = false;
    for (const auto& s : statements) ownControl = ownControl || transactionStatement(s.text).verb != Verb::None;
    const bool wrap = statements.size() > 1 && !ownControl && !session_->inTransaction();
    auto failed = [&](const ScriptStatement& s, const std::exception& e) {
        // Whatever transaction is open is rolled back, even one begun before the script.
        const bool wasOpen = session_->inTransaction();
        if (wasOpen) session_->rollback();
        // The cut looks for the leading space that execute and commit put before their added
        // sentence, so a message that itself starts with that word, such as the one for no open
        // transaction, stays whole.
        std::string what = e.what();
        // The statement's own words on the transaction are replaced by the script's.
        if (auto at = what.find(" トランザクション"); at != std::string::npos) what.erase(at);
        return SqlError(std::to_string(s.line) + " 行目の文で止めました: " + what +
                        (wasOpen || wrap ? " トランザクションの変更はすべて取り消しました。" : ""));
    };
    if (wrap) session_->begin();
    Outcome last;
    int64_t changes = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
        const ScriptStatement& s = statements[i];
        const bool final = i + 1 == statements.size();
        try {
            // Committing first also lets executeOne use the table view and the rows tied to
            // records, both of which it skips while a transaction is open.
            if (final && wrap && givesRowsWhenRun(*this, s.text)) {
                // A query changes nothing: the script's changes are written first, and its rows
                // read from the files as they then are.
                commit();
                Outcome rows = streamed ? stream(s.text) : run(s.text);
                // The query's own count gives way to the total of the statements before it.
                rows.changes = changes;
                return rows;
            }
            last = final && streamed ? stream(s.text) : run(s.text);
            changes += last.changes;
        } catch (const std::exception& e) {
            throw failed(s, e);
        }
    }
    last.changes = changes;
    if (wrap) {
        try {
            commit();
        } catch (const std::exception& e) {
            // Every statement has already succeeded here, so the error names no line.
            throw SqlError(std::string(e.what()));
        }
    }
    return last;
}

// Wraps `body` in a transaction of SQLite itself, apart from the session's. The permission object
// lives for the whole call, so it covers the ROLLBACK as well.
void Connection::inTransaction(const std::function<void()>& body) {
    Sandbox::EngineTransaction allowed(*sandbox_);
    exec(db_, "BEGIN");
    try {
        body();
        exec(db_, "COMMIT");
    } catch (...) {
        // Its result is ignored so that the first error, from `body` or from COMMIT, is the one
        // the caller sees.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Finds the words for the SQLite call that has just failed, so no other call on the handle may
// come between. A refusal by the sandbox comes first; then a missing table is checked against
// those refreshCatalog could not declare, so that "no such table: main.Orders" can give the reason
// Orders was unreadable.
std::string Connection::failure() {
    std::string refusal = sandbox_->takeRefusal();
    if (!refusal.empty()) return refusal;
    const std::string message = sqlite3_errmsg(db_);
    static const std::regex noSuchTable(R"(no such table: (?:main\.)?(.+))");
    std::smatch m;
    if (std::regex_match(message, m, noSuchTable)) {
        for (const auto& [name, why] : unreadable_)
            if (text::equalIgnoreCase(name, m[1].str())) return "テーブル「" + name + "」を読めません: " + why;
    }
    return japaneseMessage(message);
}

// Lists the folder anew on each call, including tables that SQL could not open.
std::vector<std::string> Connection::tableNames() const {
    std::vector<std::string> names;
    try {
        for (const auto& t : listTables(folder_)) names.push_back(t.name);
    } catch (const std::exception& e) {
        throw SqlError("フォルダを読めません: " + std::string(e.what()));
    }
    return names;
}

// Declares the folder's tables anew. The listing is complete before anything is dropped, so a
// folder that cannot be read leaves the earlier declarations in place.
void Connection::refreshCatalog() {
    std::vector<CatalogEntry> tables;
    try {
        tables = listTables(folder_);
    } catch (const std::exception& e) {
        throw SqlError("フォルダを読めません: " + std::string(e.what()));
    }
    for (const auto& t : registered_) exec(db_, "DROP TABLE IF EXISTS " + quotedName(t.name));
    registered_.clear();
    unreadable_.clear();
    for (const auto& t : tables) {
        // A name that differs from one already declared only in case cannot be a second SQL table.
        bool clash = std::any_of(registered_.begin(), registered_.end(),
                                 [&](const CatalogEntry& r) { return text::equalIgnoreCase(r.name, t.name); });
        // registered_ holds only tables that SQLite accepted: after `Orders` a table `ORDERS` is
        // skipped, but it is still tried when `Orders` could not be opened.
        if (clash) continue;
        char* err = nullptr;
        std::string ddl = "CREATE VIRTUAL TABLE " + quotedName(t.name) + " USING paradox(" +
                          quotedText(t.path.string()) + (codePage_ ? ", " + std::to_string(codePage_) : std::string()) +
                          ")";
        // A table that cannot be read is left out of SQL, and kept with the reason for when it is named.
        if (sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, &err) == SQLITE_OK)
            registered_.push_back(t);
        else
            unreadable_[t.name] = err ? err : japaneseMessage(sqlite3_errmsg(db_));
        // Freeing a null pointer does nothing, so success and failure share this call.
        sqlite3_free(err);
    }
}

// Answers without running the statement, by nearly the same steps as executeOne. Nothing is
// returned for text that holds no statement, and false for transaction control and DDL, which
// SQLite is not asked to prepare.
std::optional<bool> Connection::returnsRows(std::string_view sql) {
    if (blank(sql)) return std::nullopt;
    if (transactionStatement(sql).verb != TransactionStatement::Verb::None) return false;
    const std::string text = translateJet(sql);
    if (isDdl(text)) return false;
    if (!wholeTableName(text).empty()) return true;
    Sandbox::checkStatement(text);
    // Discards a refusal left by an earlier statement, which failure() would otherwise report for
    // this one.
    sandbox_->takeRefusal();
    Statement s;
    if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &s.st, nullptr) != SQLITE_OK) throw SqlError(failure());
    if (!s.st) return std::nullopt;
    return sqlite3_column_count(s.st) > 0;
}

namespace {

// `v` in the form sqlForm gives: NULL, integer, real, text or bytes.
void bindValue(sqlite3_stmt* st, int at, const Value& v) {
    // SQLITE_TRANSIENT makes SQLite copy text and bytes during the call, so `v` need not outlive
    // it. A kind not tested here would be bound as NULL, which is why values go through sqlForm
    // first.
    if (const auto* i = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(st, at, *i);
    else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, at, *d);
    else if (const auto* s = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, at, s->data(), int(s->size()), SQLITE_TRANSIENT);
    else if (const auto* b = std::get_if<Bytes>(&v))
        sqlite3_bind_blob(st, at, b->data.data(), int(b->data.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, at);
}

}  // namespace

Outcome Connection::run(std::string_view sql, const std::vector<std::string>& parameters) {
    return execute(sql, parameters, false);
}

Outcome Connection::runBound(std::string_view sql, const std::vector<Value>& values) {
    return execute(sql, {}, false, values);
}

Outcome Connection::stream(std::string_view sql) {
    return execute(sql, {}, true);
}

Outcome Connection::execute(std::string_view sql, const std::vector<std::string>& parameters, bool streamed,
                            const std::vector<Value>& values) {
    using Verb = TransactionStatement::Verb;
    const TransactionStatement control = transactionStatement(sql);
    Outcome out;
    switch (control.verb) {
        case Verb::Begin:
            begin();
            out.done = "トランザクションを始めました。";
            return out;
        case Verb::Commit:
            commit();
            out.done = "トランザクションを確定しました。";
            return out;
        case Verb::Rollback:
            rollback();
            out.done = "トランザクションを取り消しました。";
            return out;
        case Verb::Savepoint:
            savepoint(control.name);
            out.done = "セーブポイント「" + control.name + "」を設けました。";
            return out;
        case Verb::Release:
            out.done = release(control.name) ? "セーブポイント「" + control.name + "」を解放し、トランザクションを確定しました。"
                                             : "セーブポイント「" + control.name + "」を解放しました。";
            return out;
        case Verb::RollbackTo:
            rollbackTo(control.name);
            out.done = "セーブポイント「" + control.name + "」の時点まで戻しました。";
            return out;
        case Verb::None:
            break;
    }
    const bool wasOpen = session_->inTransaction();
    // Clears what an earlier statement left, so that the answer read after a failure belongs to
    // this one.
    session_->takeUndone();
    try {
        return executeOne(sql, parameters, streamed, values);
    } catch (const std::exception& e) {
        // The session is told before it is asked, so that anything it undoes in response is in the
        // answer.
        session_->statementFailed();
        const Session::Undone undone = session_->takeUndone();
        // Outside a transaction there is nothing to add, and the bare throw keeps the exception's
        // type.
        if (!wasOpen) throw;
        if (undone == Session::Undone::Transaction || !session_->inTransaction())
            throw SqlError(std::string(e.what()) +
                           " トランザクションは取り消され、どのテーブルも BEGIN の前のままです。");
        if (undone == Session::Undone::Statement)
            throw SqlError(std::string(e.what()) +
                           " トランザクションは続いています。この文による変更だけを取り消しました。");
        throw;
    }
}

// The order of the attempts matters: the special ways come first, and each one that does not apply
// falls through to the prepared statement at the end.
Outcome Connection::executeOne(std::string_view sql, const std::vector<std::string>& parameters, bool streamed,
                               const std::vector<Value>& values) {
    // The names listed are parameters still without a value, so even one stops the statement: a
    // and b are shown as ":a, :b".
    if (!parameters.empty()) {
        std::string names;
        for (const auto& p : parameters) names += (names.empty() ? ":" : ", :") + p;
        throw SqlError("パラメータ " + names + " に値が指定されていません。");
    }
    if (blank(sql)) throw SqlError("SQL 文が空です。");
    const std::string text = translateJet(sql);
    const bool open = session_->inTransaction();
    if (open && isDdl(text))
        throw SqlError(
            "トランザクションの中ではテーブルの作成、変更、削除はできません。COMMIT か ROLLBACK "
            "のあとで実行してください。");
    if (auto ddl = runDdl(*this, text)) return std::move(*ddl);

    // Within a transaction every read goes through SQL, which sees the transaction's changes.
    if (std::string table = wholeTableName(text); !table.empty() && !open && values.empty()) {
        // A fresh listing, so a table added since the last refreshCatalog can be viewed too. A
        // name not found here goes on to SQLite, which reports it or resolves it in its own way.
        auto catalog = listTables(folder_);
        if (const auto* entry = findTable(catalog, table)) {
            Outcome out;
            auto view = std::make_unique<TableResult>(entry->path, codePage_, context_);
            if (streamed)
                out.cursor = scanTable(std::move(view));
            else
                out.rows = std::move(view);
            return out;
        }
    }

    // Rows tied to their records, for editing; a stream is only read.
    if (std::string positioned = withRecordPositions(text);
        !streamed && !positioned.empty() && !open && values.empty()) {
        // No rows object is not an error: the statement then runs as an ordinary query below.
        if (auto rows = openTableRows(db_, positioned, registered_, *context_, decimals_.get(),
                                      SpillPlace{folder_, context_})) {
            Outcome out;
            out.rows = std::move(rows);
            return out;
        }
    }

    Sandbox::checkStatement(text);
    sandbox_->takeRefusal();
    auto statement = std::make_unique<Statement>();
    Statement& s = *statement;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &s.st, &tail) != SQLITE_OK) throw SqlError(failure());
    if (!s.st) throw SqlError("SQL 文が空です。");
    // SQLite compiles only the first statement and points `tail` at the rest. Preparing that rest
    // lets a trailing comment pass, since it compiles to no statement, while `SELECT 1; SELECT 2`
    // is refused.
    if (tail && !blank(tail)) {
        Statement next;
        if (sqlite3_prepare_v2(db_, tail, -1, &next.st, nullptr) != SQLITE_OK || next.st)
            throw SqlError("一度に実行できる SQL 文は 1 つだけです。");
    }
    const int n = sqlite3_bind_parameter_count(s.st);
    // Checked only when values were given: two values for three marks stop here, while none at all
    // is reported below by the first parameter's name.
    if (!values.empty() && size_t(n) != values.size())
        throw SqlError("SQL 文の ? は " + std::to_string(n) + " 個ですが、値は " + std::to_string(values.size()) +
                       " 個です。");
    // SQLite numbers parameters from 1, so values[0] goes to position 1.
    for (size_t i = 0; i < values.size(); ++i) bindValue(s.st, int(i + 1), sqlForm(values[i]));
    if (values.empty() && n > 0) {
        const char* name = sqlite3_bind_parameter_name(s.st, 1);
        throw SqlError("パラメータ " + std::string(name ? name : "?") + " に値が指定されていません。");
    }
    Outcome out;
    if (sqlite3_column_count(s.st) > 0) {
        // Refers to the declared tables of this connection, so a streamed cursor that uses it must
        // not outlive the connection.
        const FieldColumns fields = fieldColumns(*declared_);
        // A cursor takes the statement over, to step it later; materialize only borrows it, and
        // the statement ends with this call. Column names come from `sql` as typed, not from the
        // translated text.
        if (streamed)
            out.cursor = stepRows(std::move(statement), typedColumnNames(sql), decimals_.get(), fields);
        else
            out.rows = materialize(s.st, typedColumnNames(sql), decimals_.get(), fields, SpillPlace{folder_, context_});
        return out;
    }
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE through any other
    // statement; the difference in the total is this statement's own.
    const int64_t before = sqlite3_total_changes64(db_);
    int rc = sqlite3_step(s.st);
    while (rc == SQLITE_ROW) rc = sqlite3_step(s.st);
    // A stop requested through askStop also ends here, as SQLite returns an interrupt code instead
    // of SQLITE_DONE.
    if (rc != SQLITE_DONE) throw SqlError(failure());
    // If the total was 40 before and is 43 now, this statement changed 3 rows; one that changes
    // nothing gives 0.
    out.changes = sqlite3_total_changes64(db_) - before;
    out.done = std::to_string(out.changes) + " 行を変更しました。";
    return out;
}

}  // namespace pdx::sql
