// pdx sql: one statement through the same connection the window uses.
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

int cmdSql(const Args& args) {
    const std::string& dir = args.at(0, "DIR");
    const std::string& statement = args.at(1, "STATEMENT");
    Format format = args.format();
    pdx::sql::Connection connection(dir, args.codePage(), args.context);
    pdx::sql::Outcome out = connection.run(statement);
    if (!out.rows) {
        std::cerr << out.done << "\n";
        return 0;
    }
    const auto& columns = out.rows->columns();
    RowWriter writer(std::cout, format);
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(c.name);
    writer.header(names);
    std::vector<Cell> cells(columns.size());
    for (int64_t r = 0; r < out.rows->rowCount(); ++r) {
        for (size_t i = 0; i < columns.size(); ++i)
            cells[i] = sqlCell(out.rows->value(r, int(i)), columns[i].declaredType);
        writer.row(cells);
    }
    std::cout.flush();
    std::cerr << out.rows->rowCount() << " 行\n";
    return 0;
}

}  // namespace pdxtool
