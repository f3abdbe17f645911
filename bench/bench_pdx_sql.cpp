// `pdx sql` of a large result against `pdx dump` of the same table: time and peak memory.
//
// A table T of 3 million 100-byte records (k Long, the key; note Alpha 96) is written once per
// run. Each iteration runs one of
//   pdx dump DIR T                                        (Dump)
//   pdx sql DIR "select * from T"                         (SqlTable: the table view)
//   pdx sql DIR "select k, note from T where k > 0"       (SqlWhere: rows as SQLite steps them)
//   pdx sql DIR "select k, note from T order by note, k"  (SqlOrderBy: through SQLite's sorter)
// with its output to /dev/null. Beside the time, each reports the peak resident memory of the
// pdx process (ru_maxrss from wait4) as the counter peak_rss_mb. The ratios against Dump are
// printed at the end; `pdx sql` aims at less than 100 MB whatever the size of the result.
//
// The pdx binary is the one beside this program, or $PDX_BIN.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 3000000;

std::string pdxBinary() {
    if (const char* set = std::getenv("PDX_BIN")) return set;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "pdx").string();
}

struct Fixture {
    bench::TempFolder folder{"pdx-bench-pdx-sql"};

    Fixture() {
        const fs::path table = folder.path() / "T.DB";
        pdx::CreateOptions options;
        options.keyFieldCount = 1;
        options.blockSizeKiB = 16;  // 4 KiB blocks hold at most 256 MB of records
        pdx::createTable(table, {{"k", pdx::FieldType::Long, 0}, {"note", pdx::FieldType::Alpha, 96}}, options);
        pdx::TableWriter writer(table);
        for (int i = 0; i < kRecords; ++i) {
            std::string note = "note " + std::to_string(bench::mix(uint32_t(i)));
            note.resize(96, 'x');
            writer.insert({int64_t(i + 1), note});
        }
        writer.commit();
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

// Peak resident memory of each benchmark's runs in MB, for the ratios.
std::map<std::string, double>& peaks() {
    static std::map<std::string, double> p;
    return p;
}

// Runs pdx with `args`, output to /dev/null; returns its peak resident memory in MB.
double run(const std::vector<std::string>& args) {
    const std::string program = pdxBinary();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pdx " + args[0] + " failed");
    return double(usage.ru_maxrss) / 1024.0;
}

void measure(benchmark::State& state, const char* name, std::vector<std::string> args) {
    args.insert(args.begin() + 1, fixture().folder.path().string());
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, run(args));
    state.counters["peak_rss_mb"] = peak;
    peaks()[name] = peak;
}

void BM_Dump(benchmark::State& state) {
    measure(state, "BM_Dump", {"dump", "T"});
}
void BM_SqlTable(benchmark::State& state) {
    measure(state, "BM_SqlTable", {"sql", "select * from T"});
}
void BM_SqlWhere(benchmark::State& state) {
    measure(state, "BM_SqlWhere", {"sql", "select k, note from T where k > 0"});
}
void BM_SqlOrderBy(benchmark::State& state) {
    measure(state, "BM_SqlOrderBy", {"sql", "select k, note from T order by note, k"});
}

BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqlTable)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqlWhere)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqlOrderBy)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the table is written before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) { return reporter.seconds(name); };
    auto peak = [&](const char* name) { return peaks()[name]; };
    using bench::printRatio;
    for (const char* name : {"BM_SqlTable", "BM_SqlWhere", "BM_SqlOrderBy"}) {
        const std::string what = std::string(name + 3) + " / Dump";
        printRatio((what + ", time").c_str(), t(name), t("BM_Dump"));
        printRatio((what + ", peak RSS").c_str(), peak(name), peak("BM_Dump"), "goal: sql peak_rss_mb below 100");
    }
    benchmark::Shutdown();
    return 0;
}
