// pdx check: damage in one table or in every table of a folder, records that break their
// table's validity checks, and what interrupted operations left in the folder (cleared with
// --repair when it is ours and holds no data).
#include <iostream>

#include "commands.h"
#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/check/leftovers.h"
#include "engine/paradox/ddl/alter.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/codepage.h"

namespace pdxtool {

namespace {

// Prints the leftovers of the folder (of the table `name` only, when given), after clearing
// what can be cleared when `repair`; returns how many are left.
size_t reportLeftovers(const std::string& dir, const std::string& name, bool repair,
                       const pdx::EngineContext& context) {
    auto found = pdx::findLeftovers(dir, name);
    if (repair) {
        for (const auto& l : pdx::clearLeftoverFiles(dir, found, context))
            std::cout << "削除しました: " << pdx::describeLeftover(l) << "\n";
        found = pdx::findLeftovers(dir, name);
    }
    for (const auto& l : found) std::cout << pdx::describeLeftover(l) << "\n";
    return found.size();
}

}  // namespace

int cmdCheck(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    if (int cp = args.codePage(); cp && !pdx::text::isSupportedCodePage(cp))
        throw pdx::Error("コードページ " + std::to_string(cp) + " には対応していません");
    auto catalog = pdx::listTables(dir);
    std::vector<pdx::CatalogEntry> tables;
    if (args.positional.size() > 1) {
        const auto* entry = pdx::findTable(catalog, args.positional[1]);
        if (!entry) throw pdx::Error(dir + ": \"" + args.positional[1] + "\" という表はありません");
        tables.push_back(*entry);
    } else {
        tables = catalog;
    }
    size_t problems = 0, breaches = 0;
    const size_t leftovers = reportLeftovers(dir, args.positional.size() > 1 ? args.positional[1] : "",
                                             args.options.count("repair") > 0, *args.context);
    problems += leftovers;
    for (const auto& t : tables) {
        const pdx::CheckReport report = pdx::checkTableReport(t.path, args.codePage(), *args.context);
        for (const auto& line : report.problems) std::cout << line << "\n";
        for (const auto& line : report.breaches) std::cout << line << "\n";
        for (const auto& line : report.notes) std::cerr << "注意: " << line << "\n";
        problems += report.problems.size() + report.breaches.size();
        breaches += report.breaches.size();
    }
    std::cout << "テーブル " << tables.size() << " 個を検査しました。問題は " << problems << " 件です";
    if (breaches)
        std::cout << "（うち " << breaches
                  << " 件は入力規則 (.VAL) に合わないレコードで、ファイルの損傷ではありません）";
    if (leftovers) std::cout << "（うち " << leftovers << " 件は中断された操作が残したものです）";
    std::cout << "\n";
    return problems == 0 ? 0 : 1;
}

namespace {

// --block-size N: one of the sizes a table may be given, in KiB; 0 when not given.
int blockSizeOption(const Args& args) {
    const std::string given = args.option("block-size");
    if (given.empty()) return 0;
    const auto& sizes = pdx::offeredBlockSizes();
    for (int kib : sizes)
        if (given == std::to_string(kib)) return kib;
    throw UsageError("--block-size \"" + given + "\" はブロックの大きさ（KiB）として使えません（" +
                     pdx::offeredBlockSizesText() + " のどれかです）");
}

}  // namespace

// The repair for an index that is missing or behind its table: the .PX and every secondary
// index are made from the records, in one journaled commit with the table's counters. With
// --block-size the whole table moves into blocks of that size, in one journaled commit too.
int cmdRebuild(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string& name = args.at(1, "TABLE");
    const int blockSize = blockSizeOption(args);
    auto catalog = pdx::listTables(dir);
    const auto* entry = pdx::findTable(catalog, name);
    if (!entry) throw pdx::Error(dir + ": \"" + name + "\" という表はありません");
    if (blockSize) {
        pdx::reblockTable(entry->path, blockSize, *args.context);
        std::cout << entry->path.filename().string() << ": rebuilt in " << blockSize << " KiB blocks\n";
        reportLeftovers(dir, entry->name, true, *args.context);
        return 0;
    }
    pdx::TableWriter w(entry->path, *args.context);
    w.rebuildIndexes();
    w.commit();
    std::cout << entry->path.filename().string() << ": indexes rebuilt\n";
    reportLeftovers(dir, entry->name, true, *args.context);
    return 0;
}

}  // namespace pdxtool
