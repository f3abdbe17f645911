// What the password protection costs: changes and a whole read of a protected table against the
// same table plain.
//
// Two copies of the sales table of bench_support.h with 1,000,000 records, each in a folder of
// its own: "plain" as written; "protected" with a password value in its header and every block
// scrambled, as a protected table is stored (its .PX stays plain, as such tables' indexes mostly
// are). Each change opens a TableWriter, as one pdx statement does, makes it and commits:
//
//   BM_Update/plain|protected   amount + 1 of a record spread over the table
//   BM_Delete/plain|protected   removes a record spread over the table
//   BM_Insert/plain|protected   puts back, one per iteration, the records BM_Delete removed
//   BM_ReadAll/plain|protected  every value of every record through pdx::Table
//
// main() prints protected / plain for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 1000000;
constexpr int kChanges = 20;  // iterations of each change: the deletes and inserts pair up
constexpr uint32_t kPasswordValue = 0x3C5A9E71;

// Gives the table a password value and scrambles its blocks in place.
void protect(const fs::path& db) {
    const pdx::TableHeader h = pdx::readTableHeader(pdx::File(db));
    std::string bytes;
    {
        std::ifstream in(db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    pdx::putLe32(b + pdx::hdr::Encryption2, kPasswordValue);
    const size_t block = size_t(h.blockSize());
    for (size_t n = 1; h.headerSize + n * block <= bytes.size(); ++n)
        pdx::crypt::encryptDbBlock(b + h.headerSize + (n - 1) * block, block, kPasswordValue, uint32_t(n));
    std::ofstream(db, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Fixture : bench::SalesPair {
    Fixture() : SalesPair("pdx-bench-protected", "protected", kRecords) {
        protect(tables["protected"]);
        if (!pdx::Table(tables["protected"]).header().encrypted) throw std::runtime_error("not protected");
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

const char* kindOf(benchmark::State& state) {
    return fixture().kindOf(state);
}

template <class Change>
void measure(benchmark::State& state, Change change) {
    bench::measureChange(state, fixture().tables.at(kindOf(state)), kindOf(state), change);
}

void BM_Update(benchmark::State& state) {
    measure(state, bench::bumpAmount);
}

void BM_Delete(benchmark::State& state) {
    measure(state, bench::deleteChange(fixture().removed[kindOf(state)]));
}

void BM_Insert(benchmark::State& state) {
    measure(state, bench::insertChange(fixture().removed[kindOf(state)]));
}

void BM_ReadAll(benchmark::State& state) {
    const fs::path db = fixture().tables.at(kindOf(state));
    for (auto _ : state) {
        pdx::Table t(db);
        int64_t values = 0;
        for (int64_t r = 0; r < t.recordCount(); ++r) {
            const std::string raw(t.rawRecord(r));
            for (int f = 0; f < int(t.schema().fields.size()); ++f) {
                benchmark::DoNotOptimize(t.value(raw, f));
                ++values;
            }
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetLabel(kindOf(state));
}

BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();  // made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nProtected against plain, %d records:\n", kRecords);
    for (const auto& [name, iterations] : {std::pair<std::string, int>{"BM_Update", kChanges},
                                           {"BM_Delete", kChanges},
                                           {"BM_Insert", kChanges},
                                           {"BM_ReadAll", 3}}) {
        const std::string suffix = "/iterations:" + std::to_string(iterations);
        bench::printRatio((name + " time").c_str(), reporter.seconds(name + "/1" + suffix),
                          reporter.seconds(name + "/0" + suffix));
    }
}
