#pragma once
// Export into an SQLite database file (created when missing).
//
// Column types: Alpha VARCHAR(n), Short SMALLINT, Long INTEGER, Autoincrement INTEGER (an
// INTEGER PRIMARY KEY AUTOINCREMENT when it is the whole key, its sqlite_sequence entry set to
// the table's counter), Number DOUBLE, Currency NUMERIC, BCD TEXT (SQLite's NUMERIC would turn
// more than 15 digits into an inexact double), Date DATE, Time TIME, Timestamp TIMESTAMP as
// ISO text, Logical BOOLEAN (0/1), Memo TEXT, the other blobs and Bytes BLOB.
// Rows go in through one prepared INSERT inside one transaction per table.
#include <memory>
#include <string>
#include <string_view>

#include "target.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pdxexport {

class SqliteTarget : public Target {
public:
    // Throws TargetError when the file cannot be opened as an SQLite database.
    explicit SqliteTarget(const std::string& file);
    ~SqliteTarget() override;

    void adapt(TablePlan& plan, Report& report) const override;
    const char* fit(const Column& column, pdx::Value& v, bool& lost) const override;
    void beginCopy(const TablePlan& plan) override;
    void copyRow(const Row& row) override;
    void finishCopy(Report& report) override;
    void abort() noexcept override;
    Holding holds(const TablePlan& plan) override;
    void readRows(const TablePlan& plan, const std::function<void(const Row&)>& each) override;
    void beginChanges(const TablePlan& plan) override;
    void removeRow(const Row& key) override;
    void insertRow(const Row& row) override;
    void finishChanges(Report& report) override;
    void linkParents(const TablePlan& plan, Report& report) override;

    static std::string columnType(const TablePlan& plan, int column);

private:
    class Statement;
    void exec(const std::string& sql);
    std::string table() const;  // the one at work, or ""
    [[noreturn]] void fail(const std::string& table, std::string_view step, const Statement& st);
    void begin(const TablePlan& plan);
    void finish(bool withIndexes);
    void bindRow(Statement& st, const Row& row, size_t count, int first = 1);

    sqlite3* db_ = nullptr;
    const TablePlan* plan_ = nullptr;
    std::unique_ptr<Statement> insert_;
    std::unique_ptr<Statement> remove_;
    std::string scratch_;  // a date or time's text while it is bound
};

}  // namespace pdxexport
