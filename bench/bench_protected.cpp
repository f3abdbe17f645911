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
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/bytes.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/file.h"
#include "engine/paradox/header.h"
#include "engine/paradox/table.h"
#include "engine/paradox/writer.h"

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

struct Fixture {
    fs::path root;
    std::map<std::string, fs::path> tables;
    std::map<std::string, std::vector<std::vector<pdx::Value>>> removed;  // by BM_Delete, for BM_Insert

    Fixture() {
        char name[] = "/tmp/pdx-bench-protected-XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("cannot make a temporary folder");
        root = name;
        for (const char* kind : {"plain", "protected"}) {
            fs::create_directory(root / kind);
            tables[kind] = root / kind / "T.DB";
            bench::writeSalesTable(tables[kind], kRecords);
        }
        protect(tables["protected"]);
        if (!pdx::Table(tables["protected"]).header().encrypted) throw std::runtime_error("not protected");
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
    return state.range(0) ? "protected" : "plain";
}

template <class Change>
void measure(benchmark::State& state, Change change) {
    const fs::path db = fixture().tables.at(kindOf(state));
    uint32_t i = 0;
    for (auto _ : state) {
        pdx::TableWriter w(db);
        change(w, bench::mix(++i));
        w.commit();
    }
    state.SetLabel(kindOf(state));
}

void BM_Update(benchmark::State& state) {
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
