// Big statements and whole-table dumps through `pdx`, one child process a run, process start
// included, each against a baseline measured in the same run:
//
//   UpdateAll/500000 /1000000 /2000000   pdx sql DIR "UPDATE uN SET amount = amount + 1" on an
//                      unkeyed table of N records: time per record and peak memory against 0.5M
//   Insert1M           pdx sql DIR "INSERT INTO dst SELECT * FROM src": 1,000,000 records into an
//                      empty table; peak memory against the size of dst's file afterwards
//   DumpCsv            pdx dump DIR src --format csv, into /dev/null, against
//   SqliteCsv          sqlite3 -csv FILE "SELECT * FROM src" of the same rows in a native table
//
// Peak memory is the child's maxrss (wait4), which never reads below this program's own. The tables are the sales
// table's rows (see bench_support.h), written before any timing into a folder under $TMPDIR (or /tmp) that is removed
// at exit. PDX names the pdx program to measure (default: the one built beside this program), so that one build's
// benchmark can time another build's program in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kInsertRecords = 1'000'000;

fs::path folder;
std::string pdxProgram;
std::map<std::string, double> peakMiB;  // benchmark name -> the largest child's maxrss

struct ChildRun {
    double seconds = 0;
    double maxrssMiB = 0;
};

// Runs `args` with its output into /dev/null; throws when it fails. The maxrss of a child
// started this way is at least this program's own (the child starts in its memory): the
// fixture keeps this program small.
ChildRun run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ChildRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxrssMiB = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return r;
}

void timeRuns(benchmark::State& state, const std::string& name, const std::vector<std::string>& args,
              const std::function<void()>& before = {}) {
    double peak = 0;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        try {
            ChildRun r = run(args);
            state.SetIterationTime(r.seconds);
            peak = std::max(peak, r.maxrssMiB);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    peakMiB[name] = peak;
    state.counters["peak_MiB"] = peak;
}

std::string unkeyedName(int n) {
    return "u" + std::to_string(n);
}

// The sales rows 0 .. n-1 in an unkeyed table, in one commit.
void writeUnkeyed(const fs::path& db, int n) {
    pdx::createTable(db,
                     {{"k", pdx::FieldType::Long, 0},
                      {"category", pdx::FieldType::Alpha, 20},
                      {"amount", pdx::FieldType::Long, 0},
                      {"price", pdx::FieldType::Number, 0},
                      {"day", pdx::FieldType::Date, 0},
                      {"qty", pdx::FieldType::Short, 0},
                      {"paid", pdx::FieldType::Logical, 0},
                      {"code", pdx::FieldType::Alpha, 10}},
                     {});
    pdx::TableWriter w(db);
    for (int i = 0; i < n; ++i) {
        bench::SalesRow r = bench::salesRow(i);
        w.insert({r.k, r.category, r.amount, r.price, pdx::Date{r.day}, r.qty, r.paid, r.code});
    }
    w.commit();
}

void BM_UpdateAll(benchmark::State& state) {
    const int n = int(state.range(0));
    timeRuns(state, "BM_UpdateAll/" + std::to_string(n),
             {pdxProgram, "sql", folder.string(), "UPDATE " + unkeyedName(n) + " SET amount = amount + 1"});
}
BENCHMARK(BM_UpdateAll)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_Insert1M(benchmark::State& state) {
    const fs::path empty = folder / "empty" / "DST.DB", dst = folder / "DST.DB";
    timeRuns(state, "BM_Insert1M", {pdxProgram, "sql", folder.string(), "INSERT INTO dst SELECT * FROM src"}, [&] {
        fs::remove(dst);
        fs::copy_file(empty, dst);
    });
    state.counters["file_MiB"] = double(fs::file_size(dst)) / (1 << 20);
}
BENCHMARK(BM_Insert1M)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_DumpCsv(benchmark::State& state) {
    timeRuns(state, "BM_DumpCsv", {pdxProgram, "dump", folder.string(), "src", "--format", "csv"});
}
BENCHMARK(BM_DumpCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqliteCsv(benchmark::State& state) {
    timeRuns(state, "BM_SqliteCsv",
             {"/usr/bin/sqlite3", "-csv", (folder / "native.sqlite").string(), "SELECT * FROM src"});
}
BENCHMARK(BM_SqliteCsv)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void fixture(const char* self) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pdx-bench-scale-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
    folder = tmpl;
    const char* pdx = std::getenv("PDX");
    pdxProgram = pdx && *pdx ? std::string(pdx) : (fs::canonical(self).parent_path() / "pdx").string();
    for (int n : {500000, 1000000, 2000000}) writeUnkeyed(folder / (unkeyedName(n) + ".DB"), n);
    writeUnkeyed(folder / "SRC.DB", kInsertRecords);
    fs::create_directory(folder / "empty");
    writeUnkeyed(folder / "empty" / "DST.DB", 0);
    // The native copy is made by the program built beside this one, whichever PDX measures.
    const std::string exporter = (fs::canonical(self).parent_path() / "pdx").string();
    run({exporter, "export", folder.string(), "src", "--to", "sqlite", (folder / "native.sqlite").string()});
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        fixture(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scale: %s\n", e.what());
        return 1;
    }
    std::printf("measuring %s\n", pdxProgram.c_str());
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) { return reporter.seconds(name); };
    using bench::printRatio;
    const double half = t("BM_UpdateAll/500000") / 0.5, one = t("BM_UpdateAll/1000000"),
                 two = t("BM_UpdateAll/2000000") / 2;
    printRatio("update all, time per record, 1M / 0.5M", one, half, "goal: at most 1.5");
    printRatio("update all, time per record, 2M / 0.5M", two, half, "goal: at most 1.5");
    printRatio("update all, peak memory, 1M / 0.5M", peakMiB["BM_UpdateAll/1000000"], peakMiB["BM_UpdateAll/500000"],
               "goal: flat (about 1)");
    printRatio("update all, peak memory, 2M / 0.5M", peakMiB["BM_UpdateAll/2000000"], peakMiB["BM_UpdateAll/500000"],
               "goal: flat (about 1)");
    std::error_code ec;
    const double dstMiB = double(fs::file_size(folder / "DST.DB", ec)) / (1 << 20);
    printRatio("insert 1M, peak memory / file size", peakMiB["BM_Insert1M"], ec ? 0 : dstMiB, "goal: below 1");
    printRatio("csv dump, pdx / sqlite3", t("BM_DumpCsv"), t("BM_SqliteCsv"), "goal: at most 1.0");
    benchmark::Shutdown();
    fs::remove_all(folder, ec);
    return 0;
}
