// pdx sync: the lag from a one-row commit to the row on the server, on a 1,000,000-record table
// against a 1,000-record one, and the bytes sent for each commit.
//
// Each size has its folder (the sales table of bench_support) and its database on one server of
// the program's own. The follower runs in a thread of this process as `pdx sync` runs it; a
// commit through our writer changes one record's code, and the time from the commit's return
// to the moment a second connection reads the new code is one sample. 100 commits a size; the
// p50 and p99 of their lags and the mean bytes the follower sent per commit (its log lines)
// are printed, and their ratios 1M / 1k at the end. PDX_BENCH_SYNC_LOG=1 prints the follower's
// log lines, which tell the time of each pass's reading and sending.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "bench_support.h"
#include "export/sync.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kCommits = 100;

struct Figures {
    double p50 = 0, p99 = 0, bytes = 0;
};
std::map<int, Figures> figures;

struct Fixture {
    bench::TempFolder dir{"pdx-bench-sync"};
    bench::TempFolder pgDir{"pdx-bench-sync-pg"};  // beside, not inside: the server's user reaches it
    std::unique_ptr<bench::PostgresServer> server;

    Fixture() {
        for (int n : {1000, 1000000}) {
            fs::create_directory(folder(n));
            bench::writeSalesTable(folder(n) / "SALES.DB", n);
        }
        server = std::make_unique<bench::PostgresServer>(pgDir.path());
        for (int n : {1000, 1000000})
            bench::run(bench::shellQuoted(server->psql().string()) + " -X -q -d " + bench::shellQuoted(server->url()) +
                       " -c " + bench::shellQuoted("CREATE DATABASE s" + std::to_string(n)));
    }
    fs::path folder(int n) const { return dir.path() / std::to_string(n); }
    std::string url(int n) const {
        std::string u = server->url();
        return u.replace(u.find("/postgres?"), 10, "/s" + std::to_string(n) + "?");
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

// The follower of one folder in a thread, with the bytes its log lines say it sent.
class Follower {
public:
    Follower(const fs::path& folder, const std::string& url) {
        options_.folder = folder;
        options_.url = url;
        options_.stop = &stop_;
        options_.log = [this](const std::string& line) {
            static const std::regex sent("送信 ([0-9]+) バイト");
            std::smatch m;
            std::lock_guard<std::mutex> hold(mutex_);
            if (std::regex_search(line, m, sent)) bytes_ += std::stoull(m[1]);
            if (line.find("全体で写しました") != std::string::npos) copied_ = true;
            if (getenv("PDX_BENCH_SYNC_LOG") || line.find("写せません") != std::string::npos || line.find("接続できません") != std::string::npos)
                std::fprintf(stderr, "%s\n", line.c_str());
        };
        thread_ = std::thread([this] { pdxexport::follow(options_); });
        while (!copied()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Follower() {
        stop_ = true;
        thread_.join();
    }
    uint64_t bytes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return bytes_;
    }

private:
    bool copied() {
        std::lock_guard<std::mutex> hold(mutex_);
        return copied_;
    }
    pdxexport::SyncOptions options_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    uint64_t bytes_ = 0;
    bool copied_ = false;
    std::thread thread_;
};

void BM_SyncLag(benchmark::State& state) {
    const int n = int(state.range(0));
    auto& f = fixture();
    Follower follower(f.folder(n), f.url(n));
    PGconn* reader = PQconnectdb(f.url(n).c_str());
    if (PQstatus(reader) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(reader));
        PQfinish(reader);
        return;
    }
    std::vector<double> lags;
    const uint64_t bytesBefore = follower.bytes();
    int commit = 0;
    for (auto _ : state) {
        const int64_t index = (int64_t(n) / kCommits) * (commit % kCommits) + commit / kCommits;
        const std::string code = "c" + std::to_string(commit++);
        {
            pdx::TableWriter writer(f.folder(n) / "SALES.DB");
            auto row = writer.record(index);
            row[7] = code;
            writer.update(index, row);
            writer.commit();
        }
        const auto committed = Clock::now();
        const std::string sql = "SELECT code FROM \"SALES\" WHERE k = " + std::to_string(index + 1);
        for (;;) {
            PGresult* r = PQexec(reader, sql.c_str());
            bool there = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && code == PQgetvalue(r, 0, 0);
            PQclear(r);
            if (there) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double lag = std::chrono::duration<double>(Clock::now() - committed).count();
        lags.push_back(lag);
        state.SetIterationTime(lag);
    }
    PQfinish(reader);
    std::sort(lags.begin(), lags.end());
    Figures& fig = figures[n];
    fig.p50 = lags[lags.size() / 2];
    fig.p99 = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    fig.bytes = double(follower.bytes() - bytesBefore) / double(lags.size());
    state.counters["p50_ms"] = fig.p50 * 1000;
    state.counters["p99_ms"] = fig.p99 * 1000;
    state.counters["bytes_per_commit"] = fig.bytes;
}

BENCHMARK(BM_SyncLag)->Arg(1000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCommits);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the tables and the server before any timing
    benchmark::RunSpecifiedBenchmarks();
    const Figures small = figures[1000], big = figures[1000000];
    if (small.p50 > 0 && big.p50 > 0) {
        bench::printRatio("sync lag p50: 1M / 1k records", big.p50, small.p50, "goal: at most 2");
        bench::printRatio("sync lag p99: 1M / 1k records", big.p99, small.p99, "goal: at most 2");
        bench::printRatio("bytes sent per one-row commit: 1M / 1k", big.bytes, small.bytes, "goal: flat (1)");
    }
    benchmark::Shutdown();
    return 0;
}
