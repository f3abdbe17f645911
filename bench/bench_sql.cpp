// SQL over the paradox virtual table against the same rows in a native SQLite table.
//
// A keyed table T of a million records (k Long key, category Alpha 20 with 100 values, amount
// Long, price Number, day Date, qty Short, paid Logical, code Alpha 10) is written once per run
// with our writer in one commit, beside a 1,000-record table S of the same shape; the same rows
// go into an in-memory SQLite database (k INTEGER PRIMARY KEY). Side by side:
//   Count      select count(*) from T where amount > x
//   GroupBy    select category, count(*), sum(amount) from T group by category
//   TableView  Connection::run("select * from T") and every value of its first 50 rows
//   KeyLookup  select * from T where k = ?, on T (1M) and S (1k)
//   Like       select count(*) from T where category like '%ORY-42%' (and the same with GLOB)
//   OrderLimit select k, code from T order by code desc, k limit 5
//   Narrow     select k, code from T where amount < 100 (about 1% of the records)
// The ratios the project aims at are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "engine/paradox/format/value.h"
#include "engine/sql/connection.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBig = 1000000, kSmall = 1000;

using bench::mix;

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(m);
    }
}

void fillNative(sqlite3* db, const char* name, int n) {
    exec(db, (std::string("CREATE TABLE ") + name +
              "(k INTEGER PRIMARY KEY, category TEXT, amount INTEGER, price REAL, day TEXT, qty INTEGER, paid INTEGER, "
              "code TEXT)")
                 .c_str());
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + name + " VALUES(?,?,?,?,?,?,?,?)").c_str(), -1, &st, nullptr);
    for (int i = 0; i < n; ++i) {
        bench::SalesRow r = bench::salesRow(i);
        std::string day = pdx::formatDate(pdx::Date{r.day});
        sqlite3_bind_int64(st, 1, r.k);
        sqlite3_bind_text(st, 2, r.category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, r.amount);
        sqlite3_bind_double(st, 4, r.price);
        sqlite3_bind_text(st, 5, day.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, r.qty);
        sqlite3_bind_int(st, 7, r.paid);
        sqlite3_bind_text(st, 8, r.code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
}

struct Fixture {
    bench::TempFolder folder{"pdx-bench-sql"};
    const fs::path dir = folder.path();
    std::unique_ptr<pdx::sql::Connection> ours;
    sqlite3* native = nullptr;

    Fixture() {
        bench::writeSalesTable(dir / "T.DB", kBig);
        bench::writeSalesTable(dir / "S.DB", kSmall);
        ours = std::make_unique<pdx::sql::Connection>(dir);
        sqlite3_open(":memory:", &native);
        fillNative(native, "T", kBig);
        fillNative(native, "S", kSmall);
    }
    ~Fixture() {
        ours.reset();
        sqlite3_close(native);
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

// Steps a statement of `db` to its end, touching every column; returns the rows.
int64_t drain(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
    }
    sqlite3_finalize(st);
    return rows;
}

const char* kCount = "select count(*) from T where amount > 5000";
const char* kGroup = "select category, count(*), sum(amount) from T group by category";

void BM_Count_Ours(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.ours->run(kCount).rows->value(0, 0));
}
void BM_Count_Native(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(drain(f.native, kCount));
}
void BM_GroupBy_Ours(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.ours->run(kGroup).rows->rowCount());
}
void BM_GroupBy_Native(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(drain(f.native, kGroup));
}
void BM_TableView_First50(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.ours->run("select * from T");
        for (int64_t r = 0; r < 50; ++r)
            for (int c = 0; c < int(out.rows->columns().size()); ++c) benchmark::DoNotOptimize(out.rows->value(r, c));
    }
}
void keyLookup(benchmark::State& state, const char* table, int n, bool native) {
    auto& f = fixture();
    uint32_t i = 0;
    for (auto _ : state) {
        std::string sql =
            std::string("select * from ") + table + " where k = " + std::to_string(1 + mix(++i) % uint32_t(n));
        if (native)
            benchmark::DoNotOptimize(drain(f.native, sql));
        else
            benchmark::DoNotOptimize(f.ours->run(sql).rows->rowCount());
    }
}
void BM_KeyLookup_Ours_1M(benchmark::State& s) {
    keyLookup(s, "T", kBig, false);
}
void BM_KeyLookup_Ours_1k(benchmark::State& s) {
    keyLookup(s, "S", kSmall, false);
}
void BM_KeyLookup_Native_1M(benchmark::State& s) {
    keyLookup(s, "T", kBig, true);
}
void BM_KeyLookup_Native_1k(benchmark::State& s) {
    keyLookup(s, "S", kSmall, true);
}

const char* kLike = "select count(*) from T where category like '%ORY-42%'";
const char* kGlob = "select count(*) from T where category glob '*ory-42*'";
const char* kOrderLimit = "select k, code from T order by code desc, k limit 5";
const char* kNarrow = "select k, code from T where amount < 100";

void ours(benchmark::State& state, const char* sql) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.ours->run(sql).rows->rowCount());
}
void native(benchmark::State& state, const char* sql) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(drain(f.native, sql));
}
void BM_Like_Ours(benchmark::State& s) {
    ours(s, kLike);
}
void BM_Like_Native(benchmark::State& s) {
    native(s, kLike);
}
void BM_Glob_Ours(benchmark::State& s) {
    ours(s, kGlob);
}
void BM_Glob_Native(benchmark::State& s) {
    native(s, kGlob);
}
void BM_OrderLimit_Ours(benchmark::State& s) {
    ours(s, kOrderLimit);
}
void BM_OrderLimit_Native(benchmark::State& s) {
    native(s, kOrderLimit);
}
void BM_Narrow_Ours(benchmark::State& s) {
    ours(s, kNarrow);
}
void BM_Narrow_Native(benchmark::State& s) {
    native(s, kNarrow);
}

BENCHMARK(BM_Count_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableView_First50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyLookup_Ours_1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyLookup_Ours_1k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyLookup_Native_1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyLookup_Native_1k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Like_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glob_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glob_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderLimit_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderLimit_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Narrow_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Narrow_Native)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the tables are made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) { return reporter.seconds(name); };
    using bench::printRatio;
    printRatio("(a) count where, ours / native", t("BM_Count_Ours"), t("BM_Count_Native"), "goal: at most 1.5");
    printRatio("(b) group by, ours / native", t("BM_GroupBy_Ours"), t("BM_GroupBy_Native"), "goal: at most 1.5");
    printRatio("(c) table view + 50 rows / (a) ours", t("BM_TableView_First50"), t("BM_Count_Ours"),
               "goal: below 0.01");
    printRatio("(d) key lookup ours, 1M / 1k", t("BM_KeyLookup_Ours_1M"), t("BM_KeyLookup_Ours_1k"), "goal: about 1");
    printRatio("(d) key lookup 1M, ours / native", t("BM_KeyLookup_Ours_1M"), t("BM_KeyLookup_Native_1M"));
    printRatio("(e) like '%..%', ours / native", t("BM_Like_Ours"), t("BM_Like_Native"), "goal: at most 1.5");
    printRatio("(e) glob '*..*', ours / native", t("BM_Glob_Ours"), t("BM_Glob_Native"));
    printRatio("(f) order by .. limit 5, ours / native", t("BM_OrderLimit_Ours"), t("BM_OrderLimit_Native"),
               "goal: at most 1.2");
    printRatio("(f) two columns of 1%, ours / native", t("BM_Narrow_Ours"), t("BM_Narrow_Native"), "goal: at most 1.2");
    benchmark::Shutdown();
    return 0;
}
