#pragma once
// What the benchmark programs share: repeatable pseudo-random values, the keyed sales table
// several of them measure, and a reporter that keeps each run's time so that a program can
// print its ratios after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/write/writer.h"

namespace bench {

// A well-mixed hash of x: values that look random and are the same in every run.
uint32_t mix(uint32_t x);

// Row i of the sales table: k Long (the key, i + 1), category Alpha 20 with 100 values,
// amount Long, price Number, day Date, qty Short, paid Logical, code Alpha 10.
struct SalesRow {
    int64_t k;
    std::string category;
    int64_t amount;
    double price;
    int32_t day;  // day number of pdx::Date
    int64_t qty;
    bool paid;
    std::string code;
};
SalesRow salesRow(int i);

// Writes the sales table of rows 0 .. n-1 at `db` in one commit (blocks of the given size, 0:
// the default); without `keyed`, the same fields and rows with no key.
void writeSalesTable(const std::filesystem::path& db, int n, int blockSizeKiB = 0, bool keyed = true);

// The console reporter (coloured on a terminal) that also keeps each benchmark's real time
// per iteration.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    TimesReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // Seconds per iteration of the benchmark `name` (or `name` with arguments after a '/');
    // 0 when it did not run.
    double seconds(std::string_view name) const;

private:
    std::map<std::string, double> seconds_;
};

// The program's one Fixture, made on first use (before any timing when main asks first) and
// removed at exit.
template <class Fixture>
Fixture& sharedFixture() {
    static std::once_flag once;
    static std::unique_ptr<Fixture> f;
    std::call_once(once, [] {
        f = std::make_unique<Fixture>();
        std::atexit([] { f.reset(); });
    });
    return *f;
}

// A new folder under /tmp named from `prefix` ("pdx-bench-index" and six random characters),
// removed with all it holds when this goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Two copies of the sales table of n records, each named `file` in a folder of its own: "plain"
// and `other` (which the program then makes what it measures). A benchmark's first argument picks
// one: 0 plain, 1 the other.
struct SalesPair {
    SalesPair(const std::string& prefix, const char* other, int n, const char* file = "T.DB");
    const char* kindOf(const benchmark::State& state) const { return state.range(0) ? other : "plain"; }

    TempFolder folder;
    const char* other;
    std::map<std::string, std::filesystem::path> tables;
    std::map<std::string, std::vector<std::vector<pdx::Value>>> removed;  // by deleteChange, for insertChange
};

// Bytes this process has handed to write() so far (wchar of /proc/self/io).
uint64_t bytesWritten();
// Read calls this process has made so far (syscr of /proc/self/io).
uint64_t readCalls();
// Bytes this process has read through read() so far (rchar of /proc/self/io).
uint64_t bytesRead();

enum class CountBytes { no, yes };

// Times change(writer, h) on `db` through a fresh TableWriter per iteration, as one pdx statement
// makes one change, commit included; h is a new mix() value each iteration. With CountBytes::yes
// also the counters bytes_written and bytes_read: bytes handed to write() (the journal
// included) and read per iteration.
template <class Change>
void measureChange(benchmark::State& state, const std::filesystem::path& db, const char* label, Change change,
                   CountBytes count = CountBytes::no) {
    uint32_t i = 0;
    uint64_t bytes = 0, read = 0;
    for (auto _ : state) {
        const uint64_t before = count == CountBytes::yes ? bytesWritten() : 0;
        const uint64_t readBefore = count == CountBytes::yes ? bytesRead() : 0;
        pdx::TableWriter w(db);
        change(w, mix(++i));
        w.commit();
        if (count == CountBytes::yes) {
            bytes += bytesWritten() - before;
            read += bytesRead() - readBefore;
        }
    }
    if (count == CountBytes::yes) {
        state.counters["bytes_written"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
        state.counters["bytes_read"] = benchmark::Counter(double(read), benchmark::Counter::kAvgIterations);
    }
    state.SetLabel(label);
}

// amount + 1 of the record h picks, spread over the table.
void bumpAmount(pdx::TableWriter& w, uint32_t h);

// A change that removes the record h picks and keeps it in `removed`, and one that puts back the
// last record kept there: run as many inserts as deletes, after them.
inline auto deleteChange(std::vector<std::vector<pdx::Value>>& removed) {
    return [&removed](pdx::TableWriter& w, uint32_t h) {
        const int64_t at = int64_t(h % uint32_t(w.recordCount()));
        removed.push_back(w.record(at));
        w.remove(at);
    };
}
inline auto insertChange(std::vector<std::vector<pdx::Value>>& removed) {
    return [&removed](pdx::TableWriter& w, uint32_t) {
        if (removed.empty()) throw std::runtime_error("BM_Insert needs the records of BM_Delete");
        w.insert(removed.back());
        removed.pop_back();
    };
}

// Prints "what  a/b  goal" when both a and b ran.
void printRatio(const char* what, double a, double b, const char* goal = "");

// Runs a shell command; throws saying which when it fails.
int run(const std::string& command);
// `s` as one word of a shell command.
std::string shellQuoted(const std::string& s);

// A PostgreSQL server of the benchmark's own, on a Unix socket in `dir` (as nobody when run as
// root: the server refuses root), stopped when this goes.
class PostgresServer {
public:
    explicit PostgresServer(const std::filesystem::path& dir);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    std::string url() const { return "postgresql:///postgres?host=" + dir_.string() + "&user=postgres"; }
    std::filesystem::path psql() const { return bin_ / "psql"; }

private:
    std::filesystem::path dir_, bin_;
    std::string as_;
};

}  // namespace bench
