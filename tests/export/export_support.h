#pragma once
// What the export tests share: a PostgreSQL server of their own, and reading an exported
// table back through each target's own client (sqlite3, psql) in a form that compares with
// `pdx dump`, value by value.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/format/field.h"
#include "support/temp_dir.h"

namespace pdxtest {

// True when PDX_SKIP_POSTGRES is set to 1: the PostgreSQL tests then skip instead of failing.
bool postgresSkipped();

// A PostgreSQL server in a temporary folder, listening on a Unix socket there only, started
// by the constructor and stopped by the destructor. As root it runs as an unprivileged user
// (nobody, or a system user it makes), since the server refuses to run as root.
// Throws std::runtime_error saying why when it cannot be started.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    std::string url(const std::string& database = "postgres") const;
    void createDatabase(const std::string& name);
    // Runs one SQL text through psql; throws with psql's message when it fails.
    std::string psql(const std::string& database, const std::string& sql) const;
    void stop(bool immediate);
    void start();

private:
    std::vector<std::string> asUser(const std::filesystem::path& program, std::vector<std::string> args) const;
    void runChecked(const std::vector<std::string>& command, const std::string& what) const;

    TempDir dir_{"pg"};
    std::filesystem::path bin_;
    std::string user_;  // empty when not root
    bool running_ = false;
};

enum class TargetKind { Sqlite, Postgres };

// Rows of values in a normalised text form, sorted: the same table read by `pdx dump` and by
// a target's client gives the same rows exactly when every value went over unchanged.
using Rows = std::vector<std::vector<std::string>>;

struct FieldInfo {
    std::string name;
    pdx::FieldType type;
};
std::vector<FieldInfo> tableFields(const std::filesystem::path& db);

// `pdx dump` of a table; nullopt when pdx cannot dump it.
std::optional<Rows> dumpRows(const std::filesystem::path& dir, const std::string& table);

// The table as the target's client reads it, nullopt when the target has no such table.
// `destination` is the SQLite file or the PostgreSQL database name on `server`.
std::optional<Rows> readBack(TargetKind kind, const std::string& destination, const PostgresServer* server,
                             const std::string& table, const std::vector<FieldInfo>& fields);

// Copies the files directly in `from` (not its subfolders) into `to`.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// One SQL text through the sqlite3 shell; throws with its message when it fails.
std::string sqlite(const std::string& file, const std::string& sql);

}  // namespace pdxtest
