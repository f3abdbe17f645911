/*
 * Builds repeatable tables for the benchmarks, reads the kernel's I/O counters, keeps run times
 * for ratios and runs a private PostgreSQL server. Row values flow from mix through salesRow into
 * writeSalesTable, which SalesPair calls for each of its folders. The reporter must have seen the
 * runs before seconds can answer. The folder and server types clean up in their destructors.
 */
#include "bench_support.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"

namespace bench {

// Each step is reversible (shift-xor, odd multiplier), so different x never collide; mix(0) is 0.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

SalesRow salesRow(int i) {
    // One hash feeds all the fields, so they are correlated: h = 1234 gives category-34, amount
    // 1234 and price 12.34.
    const uint32_t h = mix(uint32_t(i));
    return {i + 1,
            "category-" + std::to_string(h % 100),
            int64_t(h % 10000),
            double(h % 100000) / 100.0,
            pdx::daysFromCivil(2000, 1, 1) + int32_t(h % 9000),
            int64_t(h % 500),
            (h & 1) != 0,
            "C" + std::to_string(h % 1000000)};
}

void writeSalesTable(const std::filesystem::path& db, int n, int blockSizeKiB, bool keyed) {
    pdx::CreateOptions options;
    options.keyFieldCount = keyed ? 1 : 0;
    options.blockSizeKiB = blockSizeKiB;
    using pdx::FieldType;
    pdx::createTable(db,
                     {{"k", FieldType::Long, 0},
                      {"category", FieldType::Alpha, 20},
                      {"amount", FieldType::Long, 0},
                      {"price", FieldType::Number, 0},
                      {"day", FieldType::Date, 0},
                      {"qty", FieldType::Short, 0},
                      {"paid", FieldType::Logical, 0},
                      {"code", FieldType::Alpha, 10}},
                     options);
    pdx::TableWriter writer(db);
    for (int i = 0; i < n; ++i) {
        SalesRow r = salesRow(i);
        // The values must follow the field list above; bumpAmount relies on amount being at index
        // 2.
        writer.insert({r.k, r.category, r.amount, r.price, pdx::Date{r.day}, r.qty, r.paid, r.code});
    }
    writer.commit();
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so path_ is taken from name only afterwards.
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

SalesPair::SalesPair(const std::string& prefix, const char* other, int n, const char* file)
    : folder(prefix), other(other) {
    for (const char* kind : {"plain", other}) {
        std::filesystem::create_directory(folder.path() / kind);
        tables[kind] = folder.path() / kind / file;
        writeSalesTable(tables[kind], n);
    }
}

namespace {

// A counter of /proc/self/io ("rchar:", "wchar:", "syscr:").
uint64_t ioCounter(const std::string& counter) {
    std::ifstream in("/proc/self/io");
    // The file alternates names and numbers, so each pass consumes one pair; an unreadable file or
    // unknown name ends in 0.
    for (std::string name; in >> name;) {
        uint64_t v = 0;
        in >> v;
        if (name == counter) return v;
    }
    return 0;
}

}  // namespace

uint64_t bytesWritten() {
    return ioCounter("wchar:");
}

uint64_t readCalls() {
    return ioCounter("syscr:");
}

uint64_t bytesRead() {
    return ioCounter("rchar:");
}

void bumpAmount(pdx::TableWriter& w, uint32_t h) {
    // Needs at least one record, since the count is the divisor: h = 1234567 over 1000 records
    // picks 567.
    const int64_t at = int64_t(h % uint32_t(w.recordCount()));
    std::vector<pdx::Value> r = w.record(at);
    r[2] = std::get<int64_t>(r[2]) + 1;
    w.update(at, r);
}

TimesReporter::TimesReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

void TimesReporter::ReportRuns(const std::vector<Run>& runs) {
    // Aggregates and failed runs are left out. The adjusted time is per iteration in the run's own
    // unit, so 12.5 ms divided by 1000 is kept as 0.0125.
    for (const auto& r : runs)
        if (!r.error_occurred && r.iterations > 0 && r.run_type == Run::RT_Iteration)
            seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
}

double TimesReporter::seconds(std::string_view name) const {
    // The character after the prefix must be the end or '/', so BM_Click_1 does not match
    // BM_Click_1k.
    for (const auto& [run, s] : seconds_)
        if (run.compare(0, name.size(), name) == 0 && (run.size() == name.size() || run[name.size()] == '/')) return s;
    return 0.0;
}

void printRatio(const char* what, double a, double b, const char* goal) {
    if (a > 0 && b > 0) std::printf("%-52s %8.3f   %s\n", what, a / b, goal);
    std::fflush(stdout);
}

int run(const std::string& command) {
    // system returns a wait status, so a command exiting with 1 is reported as 256.
    int rc = std::system(command.c_str());
    if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command);
    return rc;
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

PostgresServer::PostgresServer(const std::filesystem::path& dir) : dir_(dir) {
    glob_t g{};
    std::vector<std::string> found;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) found.push_back(g.gl_pathv[i]);
    globfree(&g);
    if (found.empty()) throw std::runtime_error("PostgreSQL is not installed");
    std::sort(found.begin(), found.end());
    bin_ = std::filesystem::path(found.back()).parent_path();
    if (::geteuid() == 0) {
        as_ = "/usr/sbin/runuser -u nobody -- ";
        const passwd* pw = ::getpwnam("nobody");
        // initdb runs as nobody and must be able to create data inside dir.
        if (!pw || ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("no user nobody");
    }
    run(as_ + (bin_ / "initdb").string() + " -D " + (dir / "data").string() +
        " -A trust -U postgres -E UTF8 --no-locale >/dev/null");
    // -w waits for startup, so clients can connect once the constructor returns.
    run(as_ + (bin_ / "pg_ctl").string() + " -D " + (dir / "data").string() + " -l " + (dir / "log").string() +
        " -w -o " + shellQuoted("-c listen_addresses='' -c unix_socket_directories='" + dir.string() + "'") +
        " start >/dev/null");
}

PostgresServer::~PostgresServer() {
    // Not through run, which would throw from a destructor.
    std::system(
        (as_ + (bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() + " -m fast -w stop >/dev/null").c_str());
}

}  // namespace bench
