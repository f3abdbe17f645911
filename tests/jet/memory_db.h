/*
 * Gives the tests a throwaway SQLite database that lives as long as the object and has the Jet
 * functions registered on its connection. exec prepares data and throws on failure; rows runs one
 * statement and returns its outcome as text, failures included, so a test can compare an error
 * like a result.
 */
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "engine/jet/functions/jet_functions.h"

// An in-memory SQLite database with the Jet functions, for running expressions.
class MemoryDb {
public:
    MemoryDb() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open :memory:");
        pdx::sql::registerJetFunctions(db_);
    }
    ~MemoryDb() { sqlite3_close(db_); }
    MemoryDb(const MemoryDb&) = delete;
    MemoryDb& operator=(const MemoryDb&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // Every row, values joined by ',' and rows by ';', NULL written as NULL.
    // A failing statement gives "error: " and SQLite's message.
    std::string rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        // A statement that fails to compile leaves the pointer null, so there is nothing to
        // finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return "error: " + std::string(sqlite3_errmsg(db_));
        std::string out;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!out.empty()) out += ';';
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) out += ',';
                out += cell(statement, i);
            }
        }
        // An error midway replaces the rows gathered so far, and its text is copied before
        // finalize runs.
        if (rc != SQLITE_DONE) out = "error: " + std::string(sqlite3_errmsg(db_));
        sqlite3_finalize(statement);
        return out;
    }

private:
    static std::string cell(sqlite3_stmt* statement, int column) {
        // Must come first: sqlite3_column_text gives a null pointer for NULL, which std::string
        // can't be built from.
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) return "NULL";
        return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    }

    sqlite3* db_ = nullptr;
};
