// One keyed lookup and one keyed UPDATE through the `pdx` command, process start included, on a
// table of a million records against one of a thousand.
//
// Each table is the sales table of bench_support.h, alone in a folder of its own, written once
// per run in one commit. Each iteration runs
//   pdx sql DIR "select * from T where k = N"             (Lookup)
//   pdx sql DIR "update T set amount = amount + 1 where k = N"   (Update)
// with N spread over the table, output to /dev/null. Beside the time, each benchmark reports
// the read calls (syscr) and bytes read (rchar) of one run of pdx from /proc/PID/io, taken
// before the process is reaped.
//
// The pdx binary is the one beside this program, or $PDX_BIN (to measure another build in the
// same run: PDX_BIN_BASE names a second binary, measured as "Base" beside it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBig = 1000000, kSmall = 1000;

std::string binary(const char* variable) {
    if (const char* set = std::getenv(variable)) return set;
    if (std::string(variable) != "PDX_BIN") return {};
    return (fs::read_symlink("/proc/self/exe").parent_path() / "pdx").string();
}

// Read calls per run of each benchmark ("BM_Lookup/1000"), for the ratios.
std::map<std::string, double>& readsPerRun() {
    static std::map<std::string, double> reads;
    return reads;
}

struct Io {
    uint64_t reads = 0, bytes = 0;
};

struct Fixture;
Fixture& fixture();

// Where a run's error output goes, to be shown when it fails: inside the fixture's folder, so
// that it goes with it.
const std::string& errorLog();
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `argv` with its output to /dev/null and its errors to errorLog(); returns the read calls and bytes it made.
Io run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        int err = ::open(errorLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    siginfo_t info{};
    ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);  // still a zombie: its io is there
    Io io;
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; in >> name;) {
        uint64_t v = 0;
        in >> v;
        if (name == "syscr:") io.reads = v;
        if (name == "rchar:") io.bytes = v;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " " + argv[2] + " " + argv[3] + " failed: " + readAll(errorLog()));
    return io;
}

struct Fixture {
    bench::TempFolder root{"pdx-bench-single"};
    std::map<int, fs::path> folders;

    Fixture() {
        for (int n : {kSmall, kBig}) {
            fs::path dir = root.path() / std::to_string(n);
            fs::create_directory(dir);
            bench::writeSalesTable(dir / "T.DB", n);
            folders[n] = dir;
        }
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

const std::string& errorLog() {
    static const std::string path = (fixture().root.path() / "run.err").string();
    return path;
}

void single(benchmark::State& state, const char* name, const char* variable, bool update) {
    const std::string pdx = binary(variable);
    if (pdx.empty()) {
        state.SkipWithError("no binary");
        return;
    }
    const int n = int(state.range(0));
    const std::string dir = fixture().folders.at(n).string();
    uint32_t i = 0;
    Io total;
    for (auto _ : state) {
        const std::string k = std::to_string(bench::mix(++i) % uint32_t(n) + 1);
        const std::string sql =
            update ? "update T set amount = amount + 1 where k = " + k : "select * from T where k = " + k;
        Io io = run({pdx, "sql", dir, sql});
        total.reads += io.reads;
        total.bytes += io.bytes;
    }
    state.counters["reads"] = benchmark::Counter(double(total.reads), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = benchmark::Counter(double(total.bytes), benchmark::Counter::kAvgIterations);
    if (state.iterations() > 0)
        readsPerRun()[std::string(name) + "/" + std::to_string(n)] = double(total.reads) / double(state.iterations());
}

void BM_Lookup(benchmark::State& state) {
    single(state, "BM_Lookup", "PDX_BIN", false);
}
void BM_Update(benchmark::State& state) {
    single(state, "BM_Update", "PDX_BIN", true);
}
void BM_Lookup_Base(benchmark::State& state) {
    single(state, "BM_Lookup_Base", "PDX_BIN_BASE", false);
}
void BM_Update_Base(benchmark::State& state) {
    single(state, "BM_Update_Base", "PDX_BIN_BASE", true);
}

BENCHMARK(BM_Lookup)->Arg(kSmall)->Arg(kBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Arg(kSmall)->Arg(kBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_Base)->Arg(kSmall)->Arg(kBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update_Base)->Arg(kSmall)->Arg(kBig)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string big = "/" + std::to_string(kBig), small = "/" + std::to_string(kSmall);
    std::printf("\n%d against %d records:\n", kBig, kSmall);
    for (std::string name : {"BM_Lookup", "BM_Update", "BM_Lookup_Base", "BM_Update_Base"}) {
        bench::printRatio((name + " time").c_str(), reporter.seconds(name + big), reporter.seconds(name + small),
                          "goal: at most 1.5");
        bench::printRatio((name + " read calls").c_str(), readsPerRun()[name + big], readsPerRun()[name + small],
                          "goal: about 1");
    }
}
