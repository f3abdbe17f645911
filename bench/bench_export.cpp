// pdx export of a million records against each target's own bulk load of the same rows.
//
// A keyed table T (k Long key, name Alpha 30, amount Currency, price Number, day Date, at
// Timestamp, paid Logical, qty Short, fine BCD with 2 decimals) is written once per run with
// our writer in one commit, and the same rows as a CSV file (header row, the text forms
// `pdx dump` uses, logicals as 1/0). Side by side:
//   Sqlite_Export    exportFolder into a new SQLite file (one transaction, prepared inserts)
//   Sqlite_Import    the sqlite3 shell's .import of the CSV into the same table definition
//   Postgres_Export  exportFolder into PostgreSQL (COPY, then the primary key)
//   Postgres_Copy    psql's \copy FROM of the CSV into the same columns, then the primary key
// PostgreSQL is the server at PDX_BENCH_PG_URL, or one the program starts in a temporary
// folder on a Unix socket (as nobody when run as root). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "engine/time_units.h"
#include "export/exporter.h"
#include "export/postgres_target.h"
#include "export/sqlite_target.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRows = 1000000;

using bench::mix;

std::vector<pdx::Value> rowOf(int i) {
    uint32_t h = mix(uint32_t(i));
    int32_t day = pdx::daysFromCivil(1990, 1, 1) + int32_t(h % 12000);
    char fine[32];
    std::snprintf(fine, sizeof fine, "%s%u.%02u", h & 2 ? "-" : "", h % 1000000, h % 100);
    return {int64_t(i + 1),
            "name " + std::to_string(h % 50000),
            double(h % 1000000) / 100.0,
            double(h) / 7.0,
            pdx::Date{day},
            pdx::Timestamp{double(int64_t(day) * pdx::kMsPerDay + h % pdx::kMsPerDay)},
            (h & 1) != 0,
            int64_t(h % 1000),
            pdx::Decimal{fine}};
}

std::string csvText(const pdx::Value& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) return pdx::formatDouble(*d);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto d = std::get_if<pdx::Decimal>(&v)) return d->text;
    if (auto d = std::get_if<pdx::Date>(&v)) return pdx::formatDate(*d);
    if (auto t = std::get_if<pdx::Timestamp>(&v)) return pdx::formatTimestamp(*t);
    return "";
}

using bench::run;
using bench::shellQuoted;

struct Fixture {
    fs::path dir;
    fs::path folder, csv;
    fs::path pgDir;
    std::unique_ptr<bench::PostgresServer> server;
    std::string url;
    std::string sqliteTable, postgresTable;  // CREATE TABLE texts of the export's own definitions

    Fixture() {
        char name[] = "/tmp/pdx-bench-export-XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("cannot make a temporary folder");
        dir = name;
        folder = dir / "data";
        fs::create_directory(folder);
        csv = dir / "T.csv";
        writeTable();
        if (const char* u = std::getenv("PDX_BENCH_PG_URL")) {
            url = u;
        } else {
            // Beside, not inside, the private folder: the server's user must reach it.
            char pg[] = "/tmp/pdx-bench-pg-XXXXXX";
            if (!::mkdtemp(pg)) throw std::runtime_error("cannot make a temporary folder");
            pgDir = pg;
            server = std::make_unique<bench::PostgresServer>(pgDir);
            url = server->url();
        }
    }
    ~Fixture() {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (!pgDir.empty()) fs::remove_all(pgDir, ec);
    }

    void writeTable() {
        using pdx::FieldType;
        std::vector<pdx::Field> fields = {
            {"k", FieldType::Long, 0},       {"name", FieldType::Alpha, 30}, {"amount", FieldType::Currency, 0},
            {"price", FieldType::Number, 0}, {"day", FieldType::Date, 0},    {"at", FieldType::Timestamp, 0},
            {"paid", FieldType::Logical, 0}, {"qty", FieldType::Short, 0},   {"fine", FieldType::Bcd, 2}};
        pdx::CreateOptions options;
        options.keyFieldCount = 1;
        pdx::createTable(folder / "T.DB", fields, options);
        pdx::TableWriter writer(folder / "T.DB");
        std::ofstream out(csv, std::ios::binary);
        for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << fields[i].name;
        out << "\n";
        for (int i = 0; i < kRows; ++i) {
            auto row = rowOf(i);
            writer.insert(row);
            for (size_t c = 0; c < row.size(); ++c) out << (c ? "," : "") << csvText(row[c]);
            out << "\n";
        }
        writer.commit();
        pdxexport::TablePlan plan;
        plan.name = "T";
        for (const auto& f : fields) plan.columns.push_back({f.name, f});
        std::string lite, pg;
        for (size_t i = 0; i < fields.size(); ++i) {
            lite += (i ? ", " : "") + fields[i].name + " " + pdxexport::SqliteTarget::columnType(plan, int(i));
            pg += (i ? ", " : "") + fields[i].name + " " + pdxexport::PostgresTarget::columnType(plan, int(i));
        }
        sqliteTable = "CREATE TABLE T (" + lite + ", PRIMARY KEY (k))";
        postgresTable = "CREATE TABLE t (" + pg + ")";
    }

    std::string psql(const std::string& sql) const {
        return "PGOPTIONS='-c client_min_messages=warning' " +
               (server ? server->psql().string() : std::string("psql")) + " -X -q -d " + shellQuoted(url) + " -c " +
               shellQuoted(sql);
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

void exportOnce(pdxexport::Target& target) {
    auto summary = pdxexport::exportFolder(fixture().folder, target, pdxexport::Options{});
    if (summary.lost()) throw std::runtime_error("export failed: " + summary.tables.at(0).error);
}

void BM_Sqlite_Export(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(f.dir / "ours.sqlite");
        state.ResumeTiming();
        pdxexport::SqliteTarget target((f.dir / "ours.sqlite").string());
        exportOnce(target);
    }
}

void BM_Sqlite_Import(benchmark::State& state) {
    auto& f = fixture();
    std::string file = (f.dir / "native.sqlite").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        run("sqlite3 " + file + " " + shellQuoted(f.sqliteTable));
        state.ResumeTiming();
        run("sqlite3 " + file + " " + shellQuoted(".import --csv --skip 1 " + f.csv.string() + " T"));
    }
}

void BM_Postgres_Export(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        run(f.psql("DROP TABLE IF EXISTS \"T\""));
        state.ResumeTiming();
        pdxexport::PostgresTarget target(f.url);
        exportOnce(target);
    }
}

void BM_Postgres_Copy(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        run(f.psql("DROP TABLE IF EXISTS t"));
        run(f.psql(f.postgresTable));
        state.ResumeTiming();
        run(f.psql("\\copy t FROM " + f.csv.string() + " WITH (FORMAT csv, HEADER true)"));
        run(f.psql("ALTER TABLE t ADD PRIMARY KEY (k)"));
    }
}

BENCHMARK(BM_Sqlite_Export)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite_Import)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Postgres_Export)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Postgres_Copy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fixture();  // the table, the CSV file and the server are made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) { return reporter.seconds(name); };
    bench::printRatio("SQLite: export / sqlite3 .import", t("BM_Sqlite_Export"), t("BM_Sqlite_Import"),
                      "goal: at most 1.5");
    bench::printRatio("PostgreSQL: export / psql \\copy FROM", t("BM_Postgres_Export"), t("BM_Postgres_Copy"),
                      "goal: at most 1.5");
    benchmark::Shutdown();
    return 0;
}
