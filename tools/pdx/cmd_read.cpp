// pdx tables / schema / dump: looking at a folder's tables.
#include <iostream>

#include "commands.h"
#include "database/table_structure.h"
#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/table/text_code_page.h"

namespace pdxtool {
namespace {

std::filesystem::path tablePath(const std::string& dir, const std::string& name) {
    auto catalog = pdx::listTables(dir);
    const auto* entry = pdx::findTable(catalog, name);
    if (!entry) throw pdx::Error(dir + ": \"" + name + "\" という表はありません");
    return entry->path;
}

std::unique_ptr<pdx::Table> openTable(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string& name = args.at(1, "TABLE");
    return std::make_unique<pdx::Table>(tablePath(dir, name), pdx::Table::Options{args.codePage()}, *args.context);
}

// One line per value a dump could not give as stored: a script reading the output can tell
// the marks from the values.
void reportNotExact(const pdx::Table& table, const std::string& field, int64_t record, const pdx::FieldRead& read) {
    const char* what =
        read.status == pdx::FieldRead::Status::Marked ? "コードページで読めないバイトを〓にしました" : "読めません";
    std::cerr << "pdx: " << table.name() << ": レコード " << record + 1 << " のフィールド「" << field << "」: " << what
              << ": " << read.reason << "\n";
}

}  // namespace

int cmdTables(const Args& args) {
    for (const auto& t : pdx::listTables(args.at(0, "DIR"))) std::cout << t.name << "\n";
    return 0;
}

int cmdSchema(const Args& args) {
    std::cout << pdx::db::tableStructureText(*openTable(args));
    return 0;
}

int cmdDump(const Args& args) {
    auto table = openTable(args);
    RowWriter writer(std::cout, args.format());
    std::vector<std::string> names;
    for (const auto& f : table->schema().fields) names.push_back(f.name);
    writer.header(names);
    std::vector<Cell> cells(names.size());
    // One read lock over the whole dump: one state of the table, and no lock taken per record.
    pdx::Table::ReadScope scope(*table);
    int64_t notExact = 0;
    bool undecoded = false;  // text that did not decode in the code page it was read in
    for (int64_t r = 0; r < table->recordCount(); ++r) {
        std::string_view raw = table->rawRecord(r);
        for (size_t i = 0; i < names.size(); ++i) {
            pdx::FieldRead read = table->readValue(raw, int(i));
            if (!read.exact()) {
                reportNotExact(*table, names[i], r, read);
                ++notExact;
                undecoded |= read.status == pdx::FieldRead::Status::Marked;
            }
            cells[i] = read.status == pdx::FieldRead::Status::Unreadable ? Cell{Cell::Kind::Text, pdx::kUnreadableMark}
                                                                         : toCell(read.value);
        }
        writer.row(cells);
    }
    if (notExact == 0) return 0;
    std::cout.flush();
    std::cerr << "pdx: " << table->name() << ": " << notExact << " 個の値を元のとおりに読めませんでした\n";
    // The header may name a code page the text is not in: say which one reads it.
    if (undecoded && args.codePage() == 0)
        if (auto found = pdx::codePageThatReads(table->path(), *args.context))
            std::cerr << "pdx: " << pdx::codePageHint(table->name(), table->header().textCodePage(), *found) << "\n";
    return 1;
}

}  // namespace pdxtool
