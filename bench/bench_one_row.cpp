// What one-record changes cost as a table grows: each iteration opens a TableWriter, as one pdx
// statement does, makes one change and commits.
//
// Tables: the sales table of bench_support.h (keyed on k) and an unkeyed copy of its fields, of
// 1,000 and 1,000,000 records in 4 KiB blocks. With PDX_BENCH_10M=1 also 10,000,000 records,
// which need 16 KiB blocks (a table has at most 65,535 blocks), against 1,000 records in 16 KiB
// blocks; making them takes a few minutes and about 1.2 GB in /tmp.
//
//   BM_Update/<table>   amount + 1 of a record spread over the table, found by its position
//   BM_Delete/<table>   removes a record spread over the table
//   BM_Insert/<table>   puts back, one per iteration, the records BM_Delete removed (a keyed
//                       table takes each at its key's place, an unkeyed one at its end)
//
// Counters bytes_read and bytes_written: bytes through read() and write() per iteration (the
// journal included), from rchar and wchar in /proc/self/io. main() prints each size against the
// 1,000 records in the same blocks, for time and bytes read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChanges = 20;  // iterations of each change: the deletes and inserts pair up

bool tenMillion() {
    const char* v = std::getenv("PDX_BENCH_10M");
    return v && *v && std::string(v) != "0";
}

struct Size {
    const char* name;
    int records;
    int blockKiB;
    const char* baseline;  // the table of 1,000 records in the same blocks
};

const std::vector<Size>& sizes() {
    static const std::vector<Size> all = [] {
        std::vector<Size> v = {{"1k", 1000, 4, "1k"}, {"1M", 1000000, 4, "1k"}};
        if (tenMillion()) {
            v.push_back({"1k16", 1000, 16, "1k16"});
            v.push_back({"10M", 10000000, 16, "1k16"});
        }
        return v;
    }();
    return all;
}

struct Fixture {
    bench::TempFolder root{"pdx-bench-one-row"};
    std::map<std::string, fs::path> tables;  // "keyed/1M", "unkeyed/1k", ...
    std::map<std::string, std::vector<std::vector<pdx::Value>>> removed;

    Fixture() {
        for (const Size& s : sizes())
            for (const char* kind : {"keyed", "unkeyed"}) {
                const std::string name = std::string(kind) + "/" + s.name;
                const fs::path dir = root.path() / (std::string(kind) + "-" + s.name);
                fs::create_directory(dir);
                tables[name] = dir / "T.DB";
                bench::writeSalesTable(tables[name], s.records, s.blockKiB, std::string(kind) == "keyed");
            }
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

// Bytes read per iteration of each run ("BM_Update/keyed/1M"), for the ratios.
std::map<std::string, double>& readPerRun() {
    static std::map<std::string, double> bytes;
    return bytes;
}

template <class Change>
void measure(benchmark::State& state, const char* bm, const std::string& table, Change change) {
    const fs::path& db = fixture().tables.at(table);
    uint64_t read = 0;
    uint32_t i = 0;
    uint64_t written = 0;
    for (auto _ : state) {
        const uint64_t r0 = bench::bytesRead(), w0 = bench::bytesWritten();
        pdx::TableWriter w(db);
        change(w, bench::mix(++i));
        w.commit();
        read += bench::bytesRead() - r0;
        written += bench::bytesWritten() - w0;
    }
    state.counters["bytes_read"] = benchmark::Counter(double(read), benchmark::Counter::kAvgIterations);
    state.counters["bytes_written"] = benchmark::Counter(double(written), benchmark::Counter::kAvgIterations);
    if (state.iterations() > 0) readPerRun()[std::string(bm) + "/" + table] = double(read) / double(state.iterations());
}

void registerAll() {
    for (const Size& s : sizes())
        for (const char* kind : {"keyed", "unkeyed"}) {
            const std::string table = std::string(kind) + "/" + s.name;
            benchmark::RegisterBenchmark(("BM_Update/" + table).c_str(),
                                         [table](benchmark::State& st) {
                                             measure(st, "BM_Update", table, bench::bumpAmount);
                                         })
                ->Iterations(kChanges)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Delete/" + table).c_str(),
                                         [table](benchmark::State& st) {
                                             measure(st, "BM_Delete", table,
                                                     bench::deleteChange(fixture().removed[table]));
                                         })
                ->Iterations(kChanges)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Insert/" + table).c_str(),
                                         [table](benchmark::State& st) {
                                             measure(st, "BM_Insert", table,
                                                     bench::insertChange(fixture().removed[table]));
                                         })
                ->Iterations(kChanges)
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    fixture();  // made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nOne-record changes against the same change on 1,000 records:\n");
    for (const Size& s : sizes()) {
        if (std::string(s.name) == s.baseline) continue;
        const char* goal = s.records >= 10000000 ? "goal: at most 1.5" : "goal: at most 1.2";
        for (const char* bm : {"BM_Update", "BM_Delete", "BM_Insert"})
            for (const char* kind : {"keyed", "unkeyed"}) {
                const std::string big = std::string(bm) + "/" + kind + "/" + s.name;
                const std::string small = std::string(bm) + "/" + kind + "/" + s.baseline;
                const std::string suffix = "/iterations:" + std::to_string(kChanges);
                bench::printRatio((big + " time").c_str(), reporter.seconds(big + suffix),
                                  reporter.seconds(small + suffix), goal);
                bench::printRatio((big + " bytes read").c_str(), readPerRun()[big], readPerRun()[small], goal);
            }
    }
}
