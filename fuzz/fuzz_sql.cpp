// libFuzzer target: statement text, through the Jet pass and then run on the demo database.
//
// Input: the text of one statement, as a user types it (UTF-8). The Jet pass alone runs first;
// then a Connection on a private copy of the demo folder runs it and reads the first rows. Both
// may refuse input only with SqlError: any other exception, a crash, a sanitizer report or a
// hang is a finding. The copy is made again whenever a statement changed its files, so that
// every input meets the same tables.
//
// The demo folder is PDX_FUZZ_FOLDER, or Data/ beside the program's bin/ folder (the build
// writes it there; scripts/fuzz.sh builds it). SQLite's own limits are lowered for the run, so
// that a statement that would only take long or build a huge value ends as an error: those
// cost time and memory in the app too, but are no fault of the engine's.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/error.h"
#include "engine/jet/dialect/jet_dialect.h"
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

// Name, size and change time of every file: a statement that wrote leaves a different one.
using Signature = std::map<std::string, std::pair<uintmax_t, int64_t>>;

Signature signatureOf(const fs::path& dir) {
    Signature s;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto t = fs::last_write_time(e.path(), ec).time_since_epoch().count();
        s[e.path().filename().string()] = {e.is_regular_file(ec) ? e.file_size(ec) : 0, int64_t(t)};
    }
    return s;
}

struct Workspace {
    fs::path demo = demoFolder();
    pdxfuzz::FuzzFolder parent{"pdx-fuzz-sql"};
    fs::path dir = parent.path() / "Data";
    Signature fresh;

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
        fresh = signatureOf(dir);
    }
    void renew() {
        if (signatureOf(dir) != fresh) copyDemo();
    }
};

int progress(void* calls) {
    return ++*static_cast<int*>(calls) > kMaxCalls;
}

void runStatement(const fs::path& dir, const std::string& sql) {
    pdx::sql::Connection connection(dir, 0, pdxfuzz::fuzzContext());
    sqlite3* db = connection.handle();
    int calls = 0;
    sqlite3_progress_handler(db, kStepsPerCall, progress, &calls);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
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
    try {
        pdx::sql::translateJet(sql);
    } catch (const pdx::sql::SqlError&) {
        // refused with a message: what a user sees
    }
    w.renew();
    try {
        runStatement(w.dir, sql);
    } catch (const pdx::sql::SqlError&) {}
    return 0;
}
