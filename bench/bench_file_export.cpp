// The window's export to a CSV file against `pdx dump` of the same table into a file, in the
// same run: the export reads the table view the grid shows (select * from T) through
// export/file_export, the dump is the pdx program built beside this one, process start
// included. Both write into the same folder ($TMPDIR, else /dev/shm, else /tmp).
//
//   FileExportCsv   exportRows() of the 200,000-record sales table to a CSV file (UTF-8)
//   PdxDumpCsv      pdx dump DIR sales --format csv > FILE
//   FileExportXlsx  the same rows to an .xlsx workbook (for the record; no goal)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "bench_support.h"
#include "engine/sql/connection.h"
#include "export/file_export.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 200'000;

struct Fixture {
    Fixture() {
        bench::writeSalesTable(dir.path() / "SALES.DB", kRecords);
    }
    bench::TempFolder dir{"pdx-bench-file-export"};
};

fs::path self;

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

void exportAs(benchmark::State& state, pdxexport::FileKind kind, const char* name) {
    pdx::sql::Connection db(fixture().dir.path());
    const pdx::sql::Outcome shown = db.run("select * from SALES");
    const fs::path out = fixture().dir.path() / name;
    for (auto _ : state) pdxexport::exportRows(*shown.rows, out, {kind});
    state.counters["MiB"] = double(fs::file_size(out)) / (1 << 20);
}

void BM_FileExportCsv(benchmark::State& state) {
    exportAs(state, pdxexport::FileKind::CsvUtf8, "export.csv");
}
BENCHMARK(BM_FileExportCsv)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FileExportXlsx(benchmark::State& state) {
    exportAs(state, pdxexport::FileKind::Xlsx, "export.xlsx");
}
BENCHMARK(BM_FileExportXlsx)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PdxDumpCsv(benchmark::State& state) {
    const std::string pdx = (self.parent_path() / "pdx").string(), folder = fixture().dir.path().string();
    const std::string out = (fixture().dir.path() / "dump.csv").string();
    std::vector<std::string> args{pdx, "dump", folder, "SALES", "--format", "csv"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        if (posix_spawn(&child, pdx.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + pdx);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pdx dump failed");
    }
    state.counters["MiB"] = double(fs::file_size(out)) / (1 << 20);
}
BENCHMARK(BM_PdxDumpCsv)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    self = fs::canonical(argv[0]);
    fixture();
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printRatio("csv export from the window / pdx dump", reporter.seconds("BM_FileExportCsv"),
                      reporter.seconds("BM_PdxDumpCsv"), "goal: at most 1.2");
    benchmark::Shutdown();
    return 0;
}
