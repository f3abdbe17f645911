#pragma once
// The changes a connection gathers for the tables of its folder, and when they are written.
//
// Outside a transaction each statement's changes are written when it ends, all its tables in
// one commit. Between BEGIN and COMMIT the changes of every statement stay staged, one writer
// per table holding the table's RESERVED lock from its first change to COMMIT or ROLLBACK;
// the statements read those tables through their writers, so they see their own changes,
// while other programs see the last commit. COMMIT writes every table in one commit across
// tables (super_journal.h); ROLLBACK drops the changes, and the files stay as before BEGIN.
//
// A statement that fails after it began changing a table takes the whole transaction with it
// (its writer cannot go back part of the way): every table is then as before BEGIN, and the
// message says so. One that fails before changing anything (a wrong statement, a table in use)
// leaves the transaction as it was. Two tables that a referential rule joins are not changed in
// one transaction (the second is refused before anything of it changes).
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {
class TableWriter;
}

namespace pdx::sql {

class Session {
public:
    explicit Session(const EngineContext& context);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool inTransaction() const { return open_; }
    // Throws SqlError when a transaction is open already.
    void begin();
    // Writes every change of the transaction, all or nothing, and ends it. After a failure the
    // changes are dropped and the transaction is over. Throws SqlError.
    void commit();
    // Drops every change of the transaction and ends it.
    void rollback();
    // The tables with changes in the transaction, by name.
    std::vector<std::string> changedTables() const;

    // The writer of `db` for the changes, made on first use (taking RESERVED, which may wait
    // and throw BusyError). `fresh` is told whether it was made by this call.
    TableWriter& writer(const std::filesystem::path& db, bool* fresh = nullptr);
    // The writer of `db`, if the transaction has one: reads go through it.
    TableWriter* reading(const std::filesystem::path& db) const;
    // Drops the writer of `db` while it holds no change (it was made for a statement that failed).
    void discard(const std::filesystem::path& db);
    // A change was handed to the writer of `db` in the statement now running.
    void changing(const std::filesystem::path&) { touched_ = true; }

    // The statement is over without a failure: outside a transaction its changes are written
    // (what it throws is the statement's failure); inside one, kept.
    void statementDone();
    // The statement failed: outside a transaction its changes are dropped; inside one the
    // transaction goes too if the statement had begun changing a table. Returns whether it did.
    bool statementFailed();

private:
    void dropAll();
    void refuseRelated(const std::filesystem::path& db, const TableWriter& w) const;

    const EngineContext& context_;
    bool open_ = false;
    bool touched_ = false;  // the running statement has handed a change to a writer
    std::map<std::filesystem::path, std::unique_ptr<TableWriter>> writers_;
};

}  // namespace pdx::sql
