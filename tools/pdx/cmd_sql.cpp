// pdx sql: one statement through the same connection the window uses.
#include <chrono>
#include <iostream>

#include "commands.h"
#include "engine/sql/connection.h"

namespace pdxtool {
namespace {

// Logical columns come back from SQL as 1 and 0; their declared type tells them apart.
Cell sqlCell(const pdx::Value& v, const std::string& declaredType) {
    if (declaredType == "BOOLEAN")
        if (const auto* i = std::get_if<int64_t>(&v)) return {Cell::Kind::Boolean, *i ? "true" : "false"};
    return toCell(v);
}

}  // namespace

// Each row is written as SQLite steps to it, so the first rows show at once and memory stays
// the same whatever the size of the result. Output is flushed after the header and the first
// row, and then whenever rows come slowly or a moment has passed: a reader of the pipe sees a
// slow query's rows as they come without a write for each row of a fast one.
int cmdSql(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string& statement = args.at(1, "STATEMENT");
    Format format = args.format();
    pdx::sql::Connection connection(dir, args.codePage(), args.context);
    pdx::sql::Outcome out = connection.stream(statement);
    if (!out.cursor) {
        std::cerr << out.done << "\n";
        return 0;
    }
    pdx::sql::RowCursor& rows = *out.cursor;
    const auto& columns = rows.columns();
    RowWriter writer(std::cout, format);
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(c.name);
    writer.header(names);
    std::cout.flush();
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlowRow = std::chrono::milliseconds(10), kMoment = std::chrono::milliseconds(100);
    Clock::time_point lastRow = Clock::now(), lastFlush = lastRow;
    std::vector<Cell> cells(columns.size());
    int64_t count = 0;
    while (rows.next()) {
        for (size_t i = 0; i < columns.size(); ++i) cells[i] = sqlCell(rows.value(int(i)), columns[i].declaredType);
        writer.row(cells);
        const Clock::time_point now = Clock::now();
        if (++count == 1 || now - lastRow >= kSlowRow || now - lastFlush >= kMoment) {
            std::cout.flush();
            lastFlush = now;
        }
        lastRow = now;
    }
    std::cout.flush();
    std::cerr << count << " 行\n";
    return 0;
}

}  // namespace pdxtool
