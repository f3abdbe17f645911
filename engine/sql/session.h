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
// A writer cannot go back part of the way on its own, so within a transaction every change
// handed to a writer is also kept in a change log (change_log.h): going back to a point between
// two statements rolls the writers back and gives them the logged changes up to that point.
// That is how a savepoint is gone back to, and how a statement that fails undoes only itself,
// leaving the transaction as it was before the statement. Should the changes not go in again
// (a scratch file that cannot be read), the whole transaction goes, and the message says so.
// Two tables that a referential rule joins are not changed in one transaction (the second is
// refused before anything of it changes).
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/value.h"
#include "engine/sql/change_log.h"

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

    // SAVEPOINT: marks the changes so far under `name` (names may repeat; the latest counts).
    // Outside a transaction it begins one, which the RELEASE of that savepoint commits.
    void savepoint(const std::string& name);
    // RELEASE: forgets the savepoint and those after it, keeping their changes. Returns whether
    // it committed the transaction. Throws SqlError when there is no such savepoint.
    bool release(const std::string& name);
    // ROLLBACK TO: takes every table of the transaction back to the savepoint, which stays.
    // Throws SqlError when there is no such savepoint.
    void rollbackTo(const std::string& name);
    // The tables with changes in the transaction, by name.
    std::vector<std::string> changedTables() const;

    // The writer of `db` for the changes, made on first use (taking RESERVED, which may wait
    // and throw BusyError). `fresh` is told whether it was made by this call.
    TableWriter& writer(const std::filesystem::path& db, bool* fresh = nullptr);
    // The writer of `db`, if the transaction has one: reads go through it.
    TableWriter* reading(const std::filesystem::path& db) const;
    // Drops the writer of `db` while it holds no change (it was made for a statement that failed).
    void discard(const std::filesystem::path& db);
    // A change is about to be handed to the writer of `db` in the statement now running.
    void changing(const std::filesystem::path&);
    // The changes of a statement, handed to the writer of `db` (made by writer() first) and,
    // within a transaction, logged.
    void stageInsert(const std::filesystem::path& db, std::vector<Value> values);
    void stageUpdate(const std::filesystem::path& db, int64_t index, const std::vector<Value>& values,
                     const std::vector<bool>& keep);
    void stageDelete(const std::filesystem::path& db, int64_t index);

    // The statement is over without a failure: outside a transaction its changes are written
    // (what it throws is the statement's failure); inside one, kept.
    void statementDone();
    // What the last failing statement undid, for its message.
    enum class Undone { Nothing, Statement, Transaction };
    // The statement failed: outside a transaction its changes are dropped; inside one the
    // tables go back to where they were before it.
    void statementFailed();
    // What the statement failures since the last call undid (the most of them), and forgets it.
    Undone takeUndone();

private:
    struct Savepoint {
        std::string name;
        uint64_t changes;  // the length of the log when it was set
    };
    void dropAll();
    void end();
    void restore(uint64_t changes);
    void undoStatement();
    std::vector<Savepoint>::iterator findSavepoint(const std::string& name);
    void refuseRelated(const std::filesystem::path& db, const TableWriter& w) const;

    const EngineContext& context_;
    bool open_ = false;
    bool touched_ = false;  // the running statement has handed a change to a writer
    uint64_t statementStart_ = 0;  // the length of the log when the running statement first changed
    Undone undone_ = Undone::Nothing;
    bool begunBySavepoint_ = false;
    std::vector<Savepoint> savepoints_;
    ChangeLog log_;
    std::map<std::filesystem::path, std::unique_ptr<TableWriter>> writers_;
};

}  // namespace pdx::sql
