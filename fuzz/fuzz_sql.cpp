// libFuzzer target: statement text, through the Jet pass and then run on the demo database.
//
// Input: the text of one statement, as a user types it (UTF-8). The Jet pass alone runs first;
// then a Connection on a private copy of the demo folder runs it and reads the first rows. Both
// may refuse input only with SqlError: any other exception, a crash, a sanitizer report or a
// hang is a finding. The copy is made again whenever a statement changed its files, and the
// connection is made again with it or when a statement may have changed the connection itself
// (a setting, a table of SQLite's own), so that every input meets the same tables through the
// same connection; the others share one, as a window's statements do.
//
// The demo folder is PDX_FUZZ_FOLDER, or Data/ beside the program's bin/ folder (the build
// writes it there; scripts/fuzz.sh builds it). SQLite's own limits are lowered for the run, so
// that a statement that would only take long or build a huge value ends as an error: those
// cost time and memory in the app too, but are no fault of the engine's.
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/jet/dialect/jet_dialect.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/sql/connection.h"
#include "fuzz_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStepsPerCall = 1000;  // SQLite virtual machine steps between progress calls
constexpr int kMaxCalls = 5000;      // then the statement is interrupted
constexpr int64_t kMaxRowsRead = 200;

fs::path demoFolder() {
    if (const char* f = std::getenv("PDX_FUZZ_FOLDER"); f && *f) return f;
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "Data";
}

// Whether the engine wrote, truncated, renamed or removed a file since the demo was copied:
// it tells the context's write hook before each.
bool engineWrote = false;

// The context of the connection: no fsync (as every target's), and the hook that notes writes.
std::shared_ptr<const pdx::EngineContext> sqlContext() {
    auto c = std::make_shared<pdx::EngineContext>();
    c->durable = false;
    c->writeHook = [](const char*) { engineWrote = true; };
    return c;
}

// The names in the folder: what the write hook does not see made (a file created and left
// empty) still shows here.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

int progress(void* calls) {
    return ++*static_cast<int*>(calls) > kMaxCalls;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Whether running the statement whose translation is `text` may leave something in the
// connection that a fresh one lacks. A query only reads; the table statements are the
// engine's own and change files (which the write hook tells); what SQLite refuses to prepare
// never runs, nor does a statement the translation refuses (no `text`). Anything else that
// SQLite takes (a PRAGMA, ANALYZE, a write) may.
bool mayChangeConnection(sqlite3* db, const std::optional<std::string>& translated) {
    if (!translated) return false;
    const std::string& text = *translated;
    for (const pdx::sql::Token& t : pdx::sql::tokenize(text)) {
        if (!pdx::sql::isSignificant(t)) continue;
        for (std::string_view safe : {"SELECT", "WITH", "VALUES", "CREATE", "DROP", "ALTER"})
            if (t.kind == pdx::sql::TokenKind::Word && sameWord(t.text, safe)) return false;
        break;
    }
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &st, nullptr);
    sqlite3_finalize(st);
    return rc == SQLITE_OK;
}

struct Workspace {
    fs::path demo = demoFolder();
    pdxfuzz::FuzzFolder parent{"pdx-fuzz-sql"};
    fs::path dir = parent.path() / "Data";
    std::set<std::string> fresh;
    std::shared_ptr<const pdx::EngineContext> context = sqlContext();
    std::unique_ptr<pdx::sql::Connection> connection;
    int calls = 0;  // progress calls of the running statement

    Workspace() {
        std::error_code ec;
        if (!fs::is_directory(demo, ec)) {
            std::fprintf(stderr, "fuzz_sql: no demo folder at %s (set PDX_FUZZ_FOLDER)\n", demo.c_str());
            std::abort();
        }
        copyDemo();
    }
    void copyDemo() {
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::copy(demo, dir, fs::copy_options::recursive, ec);
        if (ec) {
            std::fprintf(stderr, "fuzz_sql: cannot copy %s: %s\n", demo.c_str(), ec.message().c_str());
            std::abort();
        }
        fresh = namesIn(dir);
        engineWrote = false;
        connection.reset();
    }
    // The connection for the next input: the demo's files as they were, and a connection
    // that no statement has changed.
    pdx::sql::Connection& ready(bool connectionChanged) {
        if (engineWrote || namesIn(dir) != fresh) copyDemo();
        if (connectionChanged) connection.reset();
        if (!connection) {
            connection = std::make_unique<pdx::sql::Connection>(dir, 0, context);
            sqlite3* db = connection->handle();
            sqlite3_progress_handler(db, kStepsPerCall, progress, &calls);
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
        }
        calls = 0;
        return *connection;
    }
};

void runStatement(pdx::sql::Connection& connection, const std::string& sql) {
    pdx::sql::Outcome out = connection.run(sql);
    if (!out.rows) return;
    const int columns = int(out.rows->columns().size());
    for (int64_t r = 0; r < out.rows->rowCount() && r < kMaxRowsRead; ++r)
        for (int c = 0; c < columns; ++c) out.rows->value(r, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace w;
    const std::string sql(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> translated;
    try {
        translated = pdx::sql::translateJet(sql);
    } catch (const pdx::sql::SqlError&) {
        // refused with a message: what a user sees
    }
    static bool changed = false;  // by the input before
    pdx::sql::Connection& connection = w.ready(changed);
    changed = mayChangeConnection(connection.handle(), translated);
    try {
        runStatement(connection, sql);
    } catch (const pdx::sql::SqlError&) {}
    return 0;
}
