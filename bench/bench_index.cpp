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
// Counters bytes_written and bytes_read: bytes through write() (the journal included) and read()
// per iteration, from /proc/self/io. main() prints indexed / plain for time and bytes of each
// change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kChanges = 20;  // iterations of each change: the deletes and inserts pair up

struct Fixture : bench::SalesPair {
    Fixture() : SalesPair("pdx-bench-index", "indexed", kRecords) {
        pdx::createSecondaryIndex(tables["indexed"], {"category"});
        pdx::createSecondaryIndex(tables["indexed"], {"category", "code"}, "catcode");
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

template <class Change>
void measure(benchmark::State& state, Change change) {
    Fixture& f = fixture();
    bench::measureChange(state, f.tables.at(f.kindOf(state)), f.kindOf(state), change, bench::CountBytes::yes);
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
    measure(state, bench::bumpAmount);
}

void BM_Delete(benchmark::State& state) {
    measure(state, bench::deleteChange(fixture().removed[fixture().kindOf(state)]));
}

void BM_Insert(benchmark::State& state) {
    measure(state, bench::insertChange(fixture().removed[fixture().kindOf(state)]));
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
            for (const char* counter : {"bytes_written", "bytes_read"})
                if (auto it = r.counters.find(counter); it != r.counters.end())
                    bytes_[r.benchmark_name() + " " + counter] = it->second.value;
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
        for (std::string counter : {"bytes_written", "bytes_read"})
            bench::printRatio((name + " " + counter).c_str(), reporter.bytes(indexed + " " + counter),
                              reporter.bytes(plain + " " + counter));
    }
}
