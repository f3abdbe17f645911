// What the exact digits of BCD results cost: a table of a million records holds each value
// twice, as BCD (b, 2 decimals) and as Number (n), and the same queries run on each column.
//   Column  select b from T / select n from T   every row copied into the result
//   Sum     select sum(b) from T / sum(n)        the values only passed through SQLite
// A BCD value is decoded from its digits and its text noted beside the REAL handed to SQLite;
// a Number is a double as stored. The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 1000000;

struct Fixture {
    bench::TempFolder folder{"pdx-bench-decimal"};
    const fs::path dir = folder.path();
    std::unique_ptr<pdx::sql::Connection> connection;  // closed before the folder goes

    Fixture() {
        pdx::createTable(dir / "T.DB", {{"b", pdx::FieldType::Bcd, 2}, {"n", pdx::FieldType::Number, 0}}, {});
        pdx::TableWriter w(dir / "T.DB");
        for (int i = 0; i < kRecords; ++i) {
            // Cents with up to seven digits before the point, distinct for most records.
            const int64_t cents = int64_t(bench::mix(uint32_t(i)) % 1000000000u) - 500000000;
            const std::string whole = std::to_string(std::abs(cents) / 100);
            const std::string frac = std::to_string(100 + std::abs(cents) % 100).substr(1);
            const std::string text = (cents < 0 ? "-" : "") + whole + "." + frac;
            w.insert({pdx::Decimal{text}, double(cents) / 100});
        }
        w.commit();
        connection = std::make_unique<pdx::sql::Connection>(dir);
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

void run(benchmark::State& state, const char* sql) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.connection->run(sql);
        benchmark::DoNotOptimize(out.rows->value(out.rows->rowCount() - 1, 0));
    }
}

void BM_Column_Bcd(benchmark::State& s) {
    run(s, "select b from T");
}
void BM_Column_Number(benchmark::State& s) {
    run(s, "select n from T");
}
void BM_Sum_Bcd(benchmark::State& s) {
    run(s, "select sum(b) from T");
}
void BM_Sum_Number(benchmark::State& s) {
    run(s, "select sum(n) from T");
}

BENCHMARK(BM_Column_Bcd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Column_Number)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum_Bcd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum_Number)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the table is made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) { return reporter.seconds(name); };
    bench::printRatio("every value of a column, BCD / Number", t("BM_Column_Bcd"), t("BM_Column_Number"));
    bench::printRatio("sum of a column, BCD / Number", t("BM_Sum_Bcd"), t("BM_Sum_Number"));
    benchmark::Shutdown();
    return 0;
}
