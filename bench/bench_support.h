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
#include <string>
#include <string_view>
#include <vector>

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

// Writes the sales table of rows 0 .. n-1 at `db` in one commit.
void writeSalesTable(const std::filesystem::path& db, int n);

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

// Prints "what  a/b  goal" when both a and b ran.
void printRatio(const char* what, double a, double b, const char* goal = "");

}  // namespace bench
