// What two secondary indexes cost a one-record change of a large table.
//
// Two copies of the sales table of bench_support.h with 1,000,000 records, each in a folder of
// its own: "plain" has only its .PX; "indexed" has besides a single-field index on category
// (.X02/.Y02) and a composite one on category, code (.XG0/.YG0), made by createSecondaryIndex.
// Each iteration opens a TableWriter, as one pdx statement does, makes one change and commits:
//
//   BM_Update/plain|indexed   amount + 1 and a new category on a record spread over the table:
//                             its entries leave their blocks for others (of a fresh index,
//                             full ones, which split)
//   BM_UpdateAmount/...       amount + 1 alone: a field no index holds
//   BM_Delete/plain|indexed   removes a record spread over the table
//   BM_Insert/plain|indexed   puts back, one per iteration, the records BM_Delete removed
//
// Counter bytes_written: bytes handed to write() per iteration (the journal included), from
// wchar in /proc/self/io. main() prints indexed / plain for time and bytes of each change.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/create.h"
#include "engine/paradox/writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 1000000;
constexpr int kChanges = 20;  // iterations of each change: the deletes and inserts pair up

uint64_t bytesWritten() {
    std::ifstream in("/proc/self/io");
    for (std::string name; in >> name;) {
        uint64_t v = 0;
        in >> v;
        if (name == "wchar:") return v;
    }
    return 0;
}

struct Fixture {
    fs::path root;
    std::map<std::string, fs::path> tables;
    std::map<std::string, std::vector<std::vector<pdx::Value>>> removed;  // by BM_Delete, for BM_Insert

    Fixture() {
        char name[] = "/tmp/pdx-bench-index-XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("cannot make a temporary folder");
        root = name;
        for (const char* kind : {"plain", "indexed"}) {
            fs::create_directory(root / kind);
            tables[kind] = root / kind / "T.DB";
            bench::writeSalesTable(tables[kind], kRecords);
        }
        pdx::createSecondaryIndex(tables["indexed"], {"category"});
        pdx::createSecondaryIndex(tables["indexed"], {"category", "code"}, "catcode");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

const char* kindOf(benchmark::State& state) {
    return state.range(0) ? "indexed" : "plain";
}

template <class Change>
void measure(benchmark::State& state, Change change) {
    const fs::path db = fixture().tables.at(kindOf(state));
    uint32_t i = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const uint64_t before = bytesWritten();
        pdx::TableWriter w(db);
        change(w, bench::mix(++i));
        w.commit();
        bytes += bytesWritten() - before;
    }
    state.counters["bytes_written"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
    state.SetLabel(kindOf(state));
}

void BM_Update(benchmark::State& state) {
    measure(state, [](pdx::TableWriter& w, uint32_t h) {
        const int64_t at = int64_t(h % uint32_t(w.recordCount()));
        std::vector<pdx::Value> r = w.record(at);
        r[2] = std::get<int64_t>(r[2]) + 1;
        r[1] = "category-" + std::to_string(h % 97);
        w.update(at, r);
    });
}

void BM_UpdateAmount(benchmark::State& state) {
    measure(state, [](pdx::TableWriter& w, uint32_t h) {
        const int64_t at = int64_t(h % uint32_t(w.recordCount()));
        std::vector<pdx::Value> r = w.record(at);
        r[2] = std::get<int64_t>(r[2]) + 1;
        w.update(at, r);
    });
}

void BM_Delete(benchmark::State& state) {
    auto& removed = fixture().removed[kindOf(state)];
    measure(state, [&](pdx::TableWriter& w, uint32_t h) {
        const int64_t at = int64_t(h % uint32_t(w.recordCount()));
        removed.push_back(w.record(at));
        w.remove(at);
    });
}

void BM_Insert(benchmark::State& state) {
    auto& removed = fixture().removed[kindOf(state)];
    measure(state, [&](pdx::TableWriter& w, uint32_t) {
        if (removed.empty()) throw std::runtime_error("BM_Insert needs the records of BM_Delete");
        w.insert(removed.back());
        removed.pop_back();
    });
}

BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateAmount)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);

// Keeps each run's bytes_written beside the times the base reporter keeps.
class Reporter : public bench::TimesReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (auto it = r.counters.find("bytes_written"); it != r.counters.end())
                bytes_[r.benchmark_name()] = it->second.value;
        TimesReporter::ReportRuns(runs);
    }
    double bytes(const std::string& name) const {
        auto it = bytes_.find(name);
        return it == bytes_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> bytes_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();  // made before any timing
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nTwo secondary indexes against none, %d records:\n", kRecords);
    for (std::string name : {"BM_Update", "BM_UpdateAmount", "BM_Delete", "BM_Insert"}) {
        const std::string suffix = "/iterations:" + std::to_string(kChanges);
        const std::string indexed = name + "/1" + suffix, plain = name + "/0" + suffix;
        bench::printRatio((name + " time").c_str(), reporter.seconds(indexed), reporter.seconds(plain));
        bench::printRatio((name + " bytes written").c_str(), reporter.bytes(indexed), reporter.bytes(plain));
    }
}
