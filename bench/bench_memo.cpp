// Memos kept in the .MB: 100,000 keyed inserts with a memo each into a table of a million records
// (and as many memos) against the same inserts into a table of a thousand, and the read calls
// one memo read takes.
//
// The table: k Long (the key, 2000 * i), name Alpha 20, note Memo with a 1-byte leader, so that
// every memo but the shortest lives in the .MB; memos of 20 to 259 bytes, about one in fifty of
// 3,000 (a block of its own). Both tables are written once per run in one commit.
//
//   BM_MemoInsert/N    a fresh copy of the table of N records (made before the timed part),
//                      then one TableWriter: 100,000 inserts with keys after the table's last,
//                      one commit; BM_MemoInsert/N/0 the same inserts with the memo NULL
//   BM_MemoRead/N      the memos of the first 1,000 records in table order read through
//                      pdx::Table; counter reads_per_memo: read calls (syscr of /proc/self/io)
//                      per memo, the record's block shared by the hundred records it holds
//
// main() prints the 1M / 1k ratio of the inserts and the read calls per memo.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSmall = 1000, kBig = 1000000, kInserts = 100000;
constexpr int kKeyStep = 2000;

std::string memo(uint32_t h) {
    const size_t size = h % 50 == 0 ? 3000 : 20 + (h >> 8) % 240;
    std::string s(size, 'a');
    for (size_t i = 0; i < size; ++i) s[i] = char('a' + (h + i * 7) % 26);
    return s;
}

void writeMemoTable(const fs::path& db, int n) {
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    using pdx::FieldType;
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"name", FieldType::Alpha, 20}, {"note", FieldType::Memo, 11}},
                     options);
    pdx::TableWriter w(db);
    for (int i = 0; i < n; ++i) {
        const uint32_t h = bench::mix(uint32_t(i));
        w.insert({int64_t(i) * kKeyStep, "name-" + std::to_string(h % 1000), memo(h)});
    }
    w.commit();
}

// $PDX_BENCH_MEMO_INSERTS: another number of inserts (to run an older build that would take too
// long at 100,000).
int inserts() {
    const char* set = std::getenv("PDX_BENCH_MEMO_INSERTS");
    return set ? std::atoi(set) : kInserts;
}

// $PDX_BENCH_MEMO_KEEP: a folder where the tables are kept between runs (made when missing), so
// that another build can be measured on the very same files.
struct Fixture {
    bench::TempFolder temp{"pdx-bench-memo"};
    fs::path root = std::getenv("PDX_BENCH_MEMO_KEEP") ? fs::path(std::getenv("PDX_BENCH_MEMO_KEEP")) : temp.path();
    std::map<int, fs::path> tables;
    Fixture() {
        for (int n : {kSmall, kBig}) {
            tables[n] = root / std::to_string(n) / "T.DB";
            if (fs::exists(tables[n])) continue;
            fs::create_directories(tables[n].parent_path());
            writeMemoTable(tables[n], n);
        }
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

void syncFiles(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY);
        if (fd >= 0) ::fsync(fd), ::close(fd);
    }
}

std::map<int, double>& readsPerMemo() {
    static std::map<int, double> reads;
    return reads;
}

void BM_MemoInsert(benchmark::State& state) {
    const int n = int(state.range(0));
    const bool withMemo = state.range(1) != 0;
    const fs::path source = fixture().tables.at(n).parent_path();
    const fs::path work = fixture().temp.path() / "work";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::copy(source, work);
        syncFiles(work);  // else the commit's sync would write the copy too
        state.ResumeTiming();
        pdx::TableWriter w(work / "T.DB");
        for (int j = 0; j < inserts(); ++j) {
            const uint32_t h = bench::mix(uint32_t(j) + 77);
            w.insert({int64_t(n) * kKeyStep + j, "new-" + std::to_string(h % 1000),
                      withMemo ? pdx::Value(memo(h)) : pdx::Value(std::monostate{})});
        }
        w.commit();
    }
    state.SetLabel(std::to_string(n) + (withMemo ? " records, memos" : " records, no memos"));
}

void BM_MemoRead(benchmark::State& state) {
    const int n = int(state.range(0));
    pdx::Table table(fixture().tables.at(n));
    uint64_t calls = 0, memos = 0;
    for (auto _ : state) {
        pdx::Table::ReadScope scope(table);
        const int64_t count = std::min<int64_t>(table.recordCount(), kSmall);
        const uint64_t before = bench::readCalls();
        for (int64_t i = 0; i < count; ++i) benchmark::DoNotOptimize(table.value(i, 2));
        calls += bench::readCalls() - before;
        memos += uint64_t(count);
    }
    if (memos) readsPerMemo()[n] = double(calls) / double(memos);
    state.counters["reads_per_memo"] = memos ? double(calls) / double(memos) : 0.0;
}

BENCHMARK(BM_MemoInsert)
    ->Args({kSmall, 1})
    ->Args({kBig, 1})
    ->Args({kSmall, 0})
    ->Args({kBig, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoRead)->Arg(kSmall)->Arg(kBig)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printRatio("100,000 memo inserts, 1M / 1k records", reporter.seconds("BM_MemoInsert/1000000/1"),
                      reporter.seconds("BM_MemoInsert/1000/1"), "goal <= 1.3");
    bench::printRatio("the same without memos, 1M / 1k records", reporter.seconds("BM_MemoInsert/1000000/0"),
                      reporter.seconds("BM_MemoInsert/1000/0"), "for comparison");
    for (auto [n, reads] : readsPerMemo())
        std::printf("%-52s %8.3f   goal ~1\n", ("read calls per memo, " + std::to_string(n) + " records").c_str(),
                    reads);
    benchmark::Shutdown();
}
