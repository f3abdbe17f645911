#pragma once
// A prepared SQLite statement that is finalized when it goes out of scope.
#include <sqlite3.h>

namespace pdx::sql {

struct Statement {
    sqlite3_stmt* st = nullptr;

    Statement() = default;
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

}  // namespace pdx::sql
