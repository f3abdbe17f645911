// A click in the table list on a table of a million records against the same click on a table
// of a thousand, up to the grid's first painted rows; and the peak memory of each against the
// size of its file.
//
// Both tables have the shape of bench_sql's (a keyed table of eight fields) and are written
// once per run, in a child process so that writing them weighs on no measurement. The click is
// what ListView1Click and the grid do: the query is closed and opened on
//   select * from T
// with a grid bound to it, which then paints. Side by side:
//   Click_1k, Click_1M    the click and the first paint
//   ScrollToEnd_1M        a jump to the last rows and their paint
//   SortByKey_1k, _1M     a click on the key's heading twice (the key backwards) and the paint
//   SortByText_1k, _1M    a click on a text column's heading (the engine's ORDER BY) and the paint
// Peak memory (getrusage's maxrss) is taken in a child process per table that clicks, paints,
// jumps to the end and paints again; the 1,000-record child is the baseline of what the program
// and Qt cost without a large table, and a bare QTableView over an empty model of as many rows
// shows what Qt's view costs by itself. The grid's own share is the peak of that child against
// one that opens the same table and reads the same rows with no grid on it. The ratios the
// project aims at are printed at the end.
//
// With PDX_BENCH_10M set, a table of ten million records is written too and its grid's share
// and its click and jump to the end are measured once each (a minute or two, and a file of 500 MiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "database/data_source.h"
#include "database/db_query.h"
#include "database/table_view.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"
#include "widgets/db_grid.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBig = 1000000, kSmall = 1000;

fs::path folder;

// The window's pieces a click goes through: the query, the data source and the grid.
struct View {
    pdx::db::DbQuery query{"ADOQuery1"};
    pdx::db::DataSource source;
    pdx::widgets::DbGrid grid;

    View() {
        query.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder.string() +
                                  ";Extended Properties=\"Paradox 5.x;\"");
        source.setDataSet(&query);
        grid.setDataSource(&source);
        grid.resize(560, 380);
        grid.show();
    }
    ~View() { grid.setDataSource(nullptr); }

    void click(const std::string& table) {
        pdx::db::showTable(query, table);
        grid.grab();
    }
    void scrollToEnd() {
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        grid.grab();
    }
};

std::unique_ptr<View> theView;  // made under the QApplication, gone before it

View& view() {
    if (!theView) theView = std::make_unique<View>();
    return *theView;
}

void BM_Click_1k(benchmark::State& state) {
    for (auto _ : state) view().click("S");
}
void BM_Click_1M(benchmark::State& state) {
    for (auto _ : state) view().click("T");
}
void BM_ScrollToEnd_1M(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        view().click("T");
        state.ResumeTiming();
        view().scrollToEnd();
    }
}

// The table shown, then the heading of `column` clicked `clicks` times and the grid painted.
void sortBench(benchmark::State& state, const std::string& table, int column, int clicks) {
    for (auto _ : state) {
        state.PauseTiming();
        view().click(table);
        for (int c = 1; c < clicks; ++c) view().grid.sortByHeading(column);
        state.ResumeTiming();
        view().grid.sortByHeading(column);
        view().grid.grab();
    }
}
void BM_SortByKey_1k(benchmark::State& state) {
    sortBench(state, "S", 0, 2);
}
void BM_SortByKey_1M(benchmark::State& state) {
    sortBench(state, "T", 0, 2);
}
void BM_SortByText_1k(benchmark::State& state) {
    sortBench(state, "S", 7, 1);
}
void BM_SortByText_1M(benchmark::State& state) {
    sortBench(state, "T", 7, 1);
}

BENCHMARK(BM_Click_1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Click_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollToEnd_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByKey_1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByKey_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByText_1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByText_1M)->Unit(benchmark::kMillisecond)->Iterations(2);

// Runs `work` in a child process; returns what it wrote to the pipe (a number), -1 on failure.
long inChild(const std::function<long()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        long result = -1;
        try {
            result = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        if (::write(fds[1], &result, sizeof result) != sizeof result) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    long result = -1;
    if (::read(fds[0], &result, sizeof result) != sizeof result) result = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

long peakSoFarKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return long(usage.ru_maxrss);
}

// Peak resident memory in KiB of a process that clicks `table`, paints, and jumps to its end.
long peakKiB(const std::string& table, int argc, char** argv) {
    return inChild([&] {
        QApplication app(argc, argv);
        View v;
        v.click(table);
        v.scrollToEnd();
        return peakSoFarKiB();
    });
}

// The same with the grid on the 1,000-record table (what painting costs) and `table` opened by a
// second query with no grid on it, the cells of its first and last screenful read as the grid's
// paints read them.
long peakWithoutGridKiB(const std::string& table, int argc, char** argv) {
    return inChild([&] {
        QApplication app(argc, argv);
        View v;
        v.click("S");
        v.scrollToEnd();
        pdx::db::DbQuery query("ADOQuery1");
        query.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder.string() +
                                  ";Extended Properties=\"Paradox 5.x;\"");
        pdx::db::DataSource source;
        source.setDataSet(&query);
        pdx::db::showTable(query, table);
        const int64_t rows = query.rowCount();
        const int columns = int(query.fields().size());
        long chars = 0;
        for (int64_t r : {int64_t(0), rows - 20})
            for (int64_t row = std::max<int64_t>(r, 0); row < std::min(rows, r + 20); ++row)
                for (int c = 0; c < columns; ++c) chars += long(query.cell(row, c).text.size());
        benchmark::DoNotOptimize(chars);
        return peakSoFarKiB();
    });
}

// What the grid adds to the peak of a process that shows `table`, as a share of its file.
double gridShare(const std::string& table, int argc, char** argv) {
    const long with = peakKiB(table, argc, argv), without = peakWithoutGridKiB(table, argc, argv);
    if (with < 0 || without < 0) return -1;
    return double(with - without) * 1024.0 / double(fs::file_size(folder / (table + ".DB")));
}

// Ten million records, once: the grid's share of the file and the click and jump to the end.
void tenMillion(int argc, char** argv) {
    constexpr int kHuge = 10000000;
    if (inChild([] {
            // 4 KiB blocks hold no more than 256 MiB.
            bench::writeSalesTable(folder / "H.DB", kHuge, 16);
            return 1L;
        }) != 1)
        return;
    const double share = gridShare("H", argc, argv);
    double click = -1, jump = -1;
    {
        QApplication app(argc, argv);
        View v;
        auto seconds = [](const std::function<void()>& work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        click = seconds([&] { v.click("H"); });
        jump = seconds([&] { v.scrollToEnd(); });
    }
    std::printf("%-52s %8.1f MiB\n", "table file, 10M", double(fs::file_size(folder / "H.DB")) / 1048576.0);
    std::printf("%-52s %8.3f   goal: below 0.1\n", "peak memory the grid adds, 10M / file size", share);
    std::printf("%-52s %8.3f s, jump to the end and paint %.3f s\n", "click and first paint, 10M", click, jump);
}

// Qt's own share: a bare QTableView over a model of `rows` empty rows of eight columns, painted
// at its start and its end (its vertical header keeps a few bytes for every row).
long bareViewPeakKiB(int rows, int argc, char** argv) {
    struct Rows : QAbstractTableModel {
        int n;
        explicit Rows(int n) : n(n) {}
        int rowCount(const QModelIndex&) const override { return n; }
        int columnCount(const QModelIndex&) const override { return 8; }
        QVariant data(const QModelIndex& i, int role) const override {
            return role == Qt::DisplayRole ? QVariant(i.row()) : QVariant();
        }
    };
    return inChild([&] {
        QApplication app(argc, argv);
        Rows model(rows);
        QTableView table;
        table.resize(560, 380);
        table.show();
        table.setModel(&model);
        table.grab();
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
        table.grab();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return long(usage.ru_maxrss);
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char name[] = "/tmp/pdx-bench-view-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    folder = name;
    const long written = inChild([] {
        bench::writeSalesTable(folder / "T.DB", kBig);
        bench::writeSalesTable(folder / "S.DB", kSmall);
        return 1L;
    });
    if (written != 1) return 1;

    const long smallPeak = peakKiB("S", argc, argv), bigPeak = peakKiB("T", argc, argv);
    const long bareSmall = bareViewPeakKiB(kSmall, argc, argv), bareBig = bareViewPeakKiB(kBig, argc, argv);
    const double gridBig = gridShare("T", argc, argv);
    {
        QApplication app(argc, argv);
        bench::TimesReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        auto t = [&](const char* n) { return reporter.seconds(n); };
        const double bigFile = double(fs::file_size(folder / "T.DB")),
                     smallFile = double(fs::file_size(folder / "S.DB"));
        std::printf("\n");
        if (t("BM_Click_1k") > 0)
            std::printf("%-52s %8.3f   goal: at most 2\n", "click and first paint, 1M / 1k",
                        t("BM_Click_1M") / t("BM_Click_1k"));
        if (t("BM_Click_1M") > 0)
            std::printf("%-52s %8.3f\n", "jump to the end and paint, 1M / click 1M",
                        t("BM_ScrollToEnd_1M") / t("BM_Click_1M"));
        if (t("BM_SortByKey_1k") > 0)
            std::printf("%-52s %8.3f   goal: at most 3\n", "sort by the key backwards and paint, 1M / 1k",
                        t("BM_SortByKey_1M") / t("BM_SortByKey_1k"));
        if (t("BM_SortByText_1k") > 0)
            std::printf("%-52s %8.3f   goal: at most 3\n", "sort by a text column and paint, 1M / 1k",
                        t("BM_SortByText_1M") / t("BM_SortByText_1k"));
        std::printf("%-52s %8.1f MiB (1k: %.1f MiB)\n", "table files", bigFile / 1048576.0, smallFile / 1048576.0);
        std::printf("%-52s %8.1f MiB (1k: %.1f MiB)\n", "peak resident memory, whole process", bigPeak / 1024.0,
                    smallPeak / 1024.0);
        if (smallPeak > 0 && bigPeak > 0)
            std::printf("%-52s %8.3f   goal: below 0.1\n", "peak memory the 1M table adds / its file size",
                        double(bigPeak - smallPeak) * 1024.0 / bigFile);
        if (bareSmall > 0 && bareBig > 0) {
            std::printf("%-52s %8.1f MiB\n", "of which a bare QTableView of 1M rows adds",
                        (bareBig - bareSmall) / 1024.0);
            std::printf("%-52s %8.3f\n", "what the data set and grid add beyond it / file size",
                        double((bigPeak - smallPeak) - (bareBig - bareSmall)) * 1024.0 / bigFile);
        }
        if (gridBig >= 0)
            std::printf("%-52s %8.3f   goal: below 0.1\n", "peak memory the grid adds, 1M / file size", gridBig);
        benchmark::Shutdown();
        theView.reset();
    }
    if (!qEnvironmentVariableIsEmpty("PDX_BENCH_10M")) tenMillion(argc, argv);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
