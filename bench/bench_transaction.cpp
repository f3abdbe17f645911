// Transactions through SQL, each against the same work done without one, in the same run:
//
//   BM_Updates/transaction   1,000 single-row UPDATEs over two keyed tables of 1,000 records
//                            (alternately), between BEGIN and COMMIT: one commit
//   BM_Updates/statements    the same 1,000 UPDATEs, each a statement of its own: 1,000 commits
//   BM_Insert100k/inside     one INSERT of 100,000 rows into an empty keyed table, between
//                            BEGIN and COMMIT
//   BM_Insert100k/outside    the same INSERT on its own
//
// Commits sync the files and the folder (the engine's default). Tables go to a temporary
// folder under $TMPDIR (or /tmp) that is removed at exit. After the runs the ratios are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        path = fs::path(tmp ? tmp : "/tmp") / ("pdx-bench-tx-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& folder() {
    static Folder f;
    return f.path;
}

void makeKeyed(const fs::path& db, int records) {
    std::error_code ec;
    for (const char* ext : {".DB", ".PX"}) fs::remove(fs::path(db).replace_extension(ext), ec);
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(db, {{"k", pdx::FieldType::Long, 0}, {"v", pdx::FieldType::Long, 0}}, o);
    pdx::TableWriter w(db);
    for (int k = 1; k <= records; ++k) w.insert({int64_t(k), int64_t(0)});
    w.commit();
}

void BM_Updates(benchmark::State& state, bool transaction) {
    makeKeyed(folder() / "A.DB", 1000);
    makeKeyed(folder() / "B.DB", 1000);
    pdx::sql::Connection c(folder());
    for (auto _ : state) {
        if (transaction) c.run("BEGIN");
        for (int i = 0; i < 1000; ++i)
            c.run(std::string("UPDATE ") + (i % 2 ? "A" : "B") +
                  " SET v = v + 1 WHERE k = " + std::to_string(1 + (i * 7) % 1000));
        if (transaction) c.run("COMMIT");
    }
}

void BM_Insert100k(benchmark::State& state, bool transaction) {
    const fs::path db = folder() / "C.DB";
    for (auto _ : state) {
        state.PauseTiming();
        makeKeyed(db, 0);
        pdx::sql::Connection c(folder());
        state.ResumeTiming();
        if (transaction) c.run("BEGIN");
        c.run(
            "INSERT INTO C WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "SELECT (i * 7919) % 100003, i FROM n");
        if (transaction) c.run("COMMIT");
    }
}

BENCHMARK_CAPTURE(BM_Updates, transaction, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Updates, statements, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Insert100k, inside, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Insert100k, outside, false)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printRatio("1,000 updates, as statements / in one transaction", reporter.seconds("BM_Updates/statements"),
                      reporter.seconds("BM_Updates/transaction"), "(goal: well over 10)");
    bench::printRatio("100,000-row INSERT, inside / outside a transaction", reporter.seconds("BM_Insert100k/inside"),
                      reporter.seconds("BM_Insert100k/outside"), "(goal: <= 1.1)");
    benchmark::Shutdown();
    return 0;
}
