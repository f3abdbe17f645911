#pragma once
// A database: one folder of Paradox tables, each an SQL table of an in-memory SQLite database.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/context.h"
#include "engine/sql/result.h"

struct sqlite3;

namespace pdx::sql {

class DeclaredTables;
class ExactDecimals;
class Sandbox;
class Session;

struct Outcome {
    std::unique_ptr<Result> rows;  // set when the statement gives rows (even none)
    std::unique_ptr<RowCursor> cursor;  // in place of rows, from stream()
    int64_t changes = 0;           // rows inserted, updated or deleted
    std::string done;              // what a statement without rows did, for messages
};

class Connection {
public:
    // Throws SqlError (in Japanese) when `folder` is no folder. `codePage`, when non-zero,
    // reads every table's text in that code page instead of its own; such tables are only read.
    // Every table, writer and result the connection makes works through `context` (context.h);
    // without one, through the default context of a plain library user.
    explicit Connection(const std::filesystem::path& folder, int codePage = 0,
                        std::shared_ptr<const EngineContext> context = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    int codePage() const { return codePage_; }
    const EngineContext& context() const { return *context_; }
    // The tables of the folder, in catalogue order.
    std::vector<std::string> tableNames() const;
    // Brings the SQL tables in line with the files of the folder.
    void refreshCatalog();

    // Runs one statement (Jet forms accepted). `parameters` are the names of parameter
    // references the caller found, which have no value: a statement with any is refused.
    // Throws SqlError with a Japanese message.
    Outcome run(std::string_view sql, const std::vector<std::string>& parameters = {});
    // Runs one statement as run() does, its '?' placeholders taking `values` in order: bound to
    // the statement, never written into its text. A count that differs is refused.
    Outcome runBound(std::string_view sql, const std::vector<Value>& values);
    // Whether run() would give rows for `sql`, found by preparing it without running it: true
    // for a query, false for a command (the table statements included). nullopt when there is
    // no statement to prepare. Throws the SqlError that run() would throw for text it refuses.
    std::optional<bool> returnsRows(std::string_view sql);
    // Runs one statement as run() does, but a query gives its rows through `cursor`, one at a
    // time as SQLite steps (the same columns and values run() would give): nothing is kept, so
    // memory stays the same whatever the size of the result. The cursor must not outlive the
    // connection, and no other statement runs on it while the cursor is open.
    Outcome stream(std::string_view sql);

    sqlite3* handle() const { return db_; }

    // Asks `stop` now and then while a statement runs; when it answers true, the statement
    // ends with an error (「中断されました。」) and what it changed is rolled back with it. The
    // window uses it to offer a way out of a statement that runs too long. Empty: never asked.
    void setStopCheck(std::function<bool()> stop);

    // A transaction across statements and tables (session.h): between begin() and commit() the
    // statements' changes stay staged, read back by the statements that follow, and commit()
    // writes them all or none. BEGIN, COMMIT (END) and ROLLBACK through run() do the same.
    // Throw SqlError.
    bool transactionOpen() const;
    void begin();
    void commit();
    void rollback();
    // Savepoints within the transaction (session.h), as SAVEPOINT name, RELEASE name and
    // ROLLBACK TO name through run() do: savepoint() outside a transaction begins one, which
    // the release() of that savepoint commits (release() then returns true); rollbackTo()
    // takes every table back to the savepoint and keeps it. Throw SqlError, naming a savepoint
    // that is not there.
    void savepoint(const std::string& name);
    bool release(const std::string& name);
    void rollbackTo(const std::string& name);
    // The tables the open transaction has changed so far.
    std::vector<std::string> changedTables() const;

    // Runs the statements of `script` (script.h) in order, all in one transaction unless the
    // script begins and ends its own or one is open already. The first that fails stops the
    // script: the transaction is rolled back and the error names the statement's line. Gives
    // what the last statement gives, with the rows all statements changed as its `changes`; a
    // last query is run after the commit, so `streamed` gives its rows through a cursor as
    // stream() does.
    Outcome runScript(std::string_view script, bool streamed = false);

    // Runs `body` inside one SQL transaction of the engine's own (users' BEGIN is refused), so
    // that the rows it writes through SQL commit together at its end; rolled back when it throws.
    void inTransaction(const std::function<void()>& body);

private:
    std::filesystem::path folder_;
    int codePage_ = 0;
    std::shared_ptr<const EngineContext> context_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Session> session_;  // outlives db_: its tables hold on to it
    std::unique_ptr<Sandbox> sandbox_;
    std::unique_ptr<ExactDecimals> decimals_;  // the BCD digits the tables hand SQL (see exact_decimals.h)
    // The SQL tables as the module holds them open.
    std::unique_ptr<DeclaredTables> declared_;
    std::function<bool()> stop_;
    std::vector<CatalogEntry> registered_;
    // Tables of the folder that could not be opened, with the reason: a statement that names one
    // is told why it cannot be read rather than that it is missing.
    std::map<std::string, std::string> unreadable_;

    Outcome execute(std::string_view sql, const std::vector<std::string>& parameters, bool streamed,
                    const std::vector<Value>& values = {});
    Outcome executeOne(std::string_view sql, const std::vector<std::string>& parameters, bool streamed,
                       const std::vector<Value>& values);
    static int askStop(void* self) noexcept;
    // The message for SQLite's last failure: the sandbox's reason when it refused something.
    std::string failure();  // the tables now declared in SQL
};

}  // namespace pdx::sql
