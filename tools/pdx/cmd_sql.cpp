// pdx sql: one statement, or a script of several (-f FILE), through the same connection the
// window uses.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "engine/error.h"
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
namespace {

std::string scriptText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw pdx::IoError("スクリプト " + file + " を開けません");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw pdx::IoError("スクリプト " + file + " を読めません");
    return text.str();
}

}  // namespace

int cmdSql(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string file = args.option("file");
    if (!file.empty() && args.positional.size() > 1)
        throw UsageError("-f でスクリプトを指定したときは SQL 文を並べて指定できません");
    const std::string statement = file.empty() ? args.at(1, "STATEMENT") : scriptText(file);
    Format format = args.format();
    pdx::sql::Connection connection(dir, args.codePage(), args.context);
    pdx::sql::Outcome out = file.empty() ? connection.stream(statement) : connection.runScript(statement, true);
    // A script that began a transaction of its own and did not end it would lose its changes
    // without a word when the command ends.
    if (connection.transactionOpen()) {
        out = {};
        connection.rollback();
        throw pdx::sql::SqlError(
            "スクリプトが BEGIN のあと COMMIT せずに終わったため、トランザクションを取り消しました。");
    }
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
