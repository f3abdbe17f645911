#pragma once
// Keeps a connection's SQL inside its folder and inside one statement.
//
// The connection's SQLite database lives in memory and knows only the folder's tables, but
// SQL itself can reach further: ATTACH and VACUUM INTO create files anywhere, and a few
// functions (fts3_tokenizer, load_extension) hand out or load native code. The sandbox turns
// those off with SQLite's own settings and an authorizer that refuses them with a message
// that says so.
//
// The tables commit statement by statement (each one whole, through its journal), so an SQL
// transaction could not be kept whole across several tables: BEGIN, COMMIT, ROLLBACK,
// SAVEPOINT and RELEASE are refused too, except for the engine's own use (EngineTransaction).
#include <string>
#include <string_view>

struct sqlite3;

namespace pdx::sql {

class Sandbox {
public:
    // Applies the settings to `db` and installs the authorizer; `db` must outlive the sandbox.
    explicit Sandbox(sqlite3* db);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Refuses, before SQLite sees it, a statement the authorizer cannot tell apart (a plain
    // VACUUM). Throws SqlError.
    static void checkStatement(std::string_view sql);

    // Why the authorizer refused something since the last call, in Japanese; empty when it
    // refused nothing. Clears the reason.
    std::string takeRefusal();

    // While one lives, the engine may run BEGIN, COMMIT and ROLLBACK itself.
    class EngineTransaction {
    public:
        explicit EngineTransaction(Sandbox& sandbox) : sandbox_(sandbox) { ++sandbox_.engineTransactions_; }
        ~EngineTransaction() { --sandbox_.engineTransactions_; }
        EngineTransaction(const EngineTransaction&) = delete;
        EngineTransaction& operator=(const EngineTransaction&) = delete;

    private:
        Sandbox& sandbox_;
    };

private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* c, const char* d);
    int decide(int action, const char* a, const char* b);

    sqlite3* db_;
    int engineTransactions_ = 0;
    std::string refusal_;
};

}  // namespace pdx::sql
