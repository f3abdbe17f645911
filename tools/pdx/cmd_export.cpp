// pdx export DIR [TABLE...] --to sqlite FILE | --to postgres URL [--update]: the tables of a
// folder into another database, with a progress line per table on standard error and a
// summary of what did not go over as it was. Exit status 1 when anything was lost.
#include <unistd.h>
#include <iostream>
#include <memory>

#include "commands.h"
#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "export/exporter.h"
#include "export/postgres_target.h"
#include "export/sqlite_target.h"

namespace pdxtool {
namespace {

std::unique_ptr<pdxexport::Target> openTarget(const std::string& kind, const std::string& destination) {
    if (kind == "sqlite") return std::make_unique<pdxexport::SqliteTarget>(destination);
    if (kind == "postgres") return std::make_unique<pdxexport::PostgresTarget>(destination);
    throw UsageError("書き出し先の種類 \"" + kind + "\" はありません（sqlite か postgres）");
}

// On a terminal the line of the table at work is rewritten in place; elsewhere each table
// gets one line when it is done.
class ProgressLine {
public:
    ProgressLine() : terminal_(isatty(STDERR_FILENO)) {}
    void operator()(const std::string& table, int64_t rows, int64_t total) {
        bool done = rows == total;
        if (!terminal_ && !done) return;
        int percent = total ? int(rows * 100 / total) : 100;
        std::cerr << (terminal_ ? "\r" : "") << table << ": " << rows << " / " << total << " 行 (" << percent << "%)"
                  << (done ? "\n" : "") << std::flush;
    }

private:
    bool terminal_;
};

void printSummary(const pdxexport::Summary& summary) {
    int64_t tables = 0, rows = 0;
    for (const auto& t : summary.tables) {
        if (!t.error.empty()) continue;
        ++tables;
        rows += t.rows;
    }
    std::cerr << "書き出し: " << tables << " 表, " << rows << " 行\n";
    for (const auto& t : summary.tables) {
        if (t.inStep)
            std::cerr << "更新: " << t.name << ": 追加 " << t.inserted << ", 変更 " << t.changed << ", 削除 "
                      << t.removed << "\n";
    }
    for (const auto& n : summary.report.notices()) {
        std::cerr << (n.lost ? "失われた値: " : "注意: ") << n.table;
        if (!n.column.empty()) std::cerr << "." << n.column;
        std::cerr << ": " << n.what;
        if (n.firstRecord > 0) std::cerr << " (" << n.count << " 件, 最初はレコード " << n.firstRecord << ")";
        std::cerr << "\n";
    }
    for (const auto& t : summary.tables)
        if (!t.error.empty()) std::cerr << "失敗: " << t.name << ": " << t.error << "\n";
}

}  // namespace

int cmdExport(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    auto to = args.optionAt.find("to");
    if (to == args.optionAt.end()) throw UsageError("--to sqlite FILE か --to postgres URL が指定されていません");
    if (to->second == 0 || to->second >= args.positional.size())
        throw UsageError("--to " + args.option("to") + " のすぐ後に FILE か URL が必要です");
    pdxexport::Options options;
    for (size_t i = 1; i < args.positional.size(); ++i)
        if (i != to->second) options.tables.push_back(args.positional[i]);
    options.update = args.options.count("update") > 0;
    options.codePage = args.codePage();
    options.context = args.context;
    ProgressLine progress;
    options.progress = [&](const std::string& table, int64_t rows, int64_t total) { progress(table, rows, total); };

    // Named tables are looked for before the target is opened (and an SQLite file made).
    auto catalog = pdx::listTables(dir);
    for (const auto& name : options.tables)
        if (!pdx::findTable(catalog, name)) throw pdx::Error(dir + ": \"" + name + "\" という表はありません");

    auto target = openTarget(args.option("to"), args.positional[to->second]);
    pdxexport::Summary summary = pdxexport::exportFolder(dir, *target, options);
    printSummary(summary);
    return summary.lost() ? 1 : 0;
}

}  // namespace pdxtool
