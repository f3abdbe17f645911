#pragma once
// What the engine is set up with, in one object: where its notices go, how long a lock is
// waited for, how much memory a change or a query's rows keep before they spill to disk,
// whether writes are forced to disk, and the hook tests fail writes with.
//
// Whoever opens a folder makes a context and hands it to the connection, which hands it on to
// every table, writer, lock and transaction it makes; each of those keeps a reference, so the
// context outlives them (a connection holds it by shared pointer). Its owner may change a field
// between two operations (tests do), never while one runs. Which thread calls what is said
// beside the lock rules (lock.h, rules 14 to 16).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace pdx {

class EngineContext {
public:
    using Notice = std::function<void(const std::string& message)>;

    EngineContext() = default;
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // Told once per table when its .PX does not fit the table and the block chain is read
    // instead.
    Notice indexNotice;
    // Told which table a journal restored when a change left interrupted was rolled back.
    Notice recoveryNotice;
    // Called before every write, truncate, sync and removal the engine makes, with a word for
    // what it is about to do. Tests fail or end the process there at a chosen point.
    std::function<void(const char* what)> writeHook;
    // How long a lock is waited for before the table counts as in use (lock.h, rule 7).
    std::chrono::milliseconds lockTimeout{3000};
    // The bytes of changed pages a transaction keeps in memory before it moves them to its
    // scratch file; a writer's waiting records and index work are sized from it.
    uint64_t memoryBudget = uint64_t(8) << 20;
    // The bytes of rows a copy of a query's result (what the window's grid holds) keeps in
    // memory; the rest go to a scratch file in the database folder.
    uint64_t resultMemory = uint64_t(256) << 20;
    // False skips every fsync: a crash may then lose or tear a committed change. Only for
    // fuzzing, where every input writes files and waiting for the disk is most of the time.
    bool durable = true;

    void beforeWrite(const char* what) const {
        if (writeHook) writeHook(what);
    }
    void tellRecovery(const std::string& message) const {
        if (recoveryNotice) recoveryNotice(message);
    }
    // Tells indexNotice about `db`, the first time only.
    void tellIndexOutOfDate(const std::filesystem::path& db, const std::string& message) const;

private:
    mutable std::mutex toldMutex_;
    mutable std::set<std::string> told_;
};

// The context of a plain library user, who reads or writes a table without a connection (a
// test, a benchmark, a checker): no notices, no hooks, the values above. It cannot be changed,
// so nothing one user sets reaches another.
const EngineContext& defaultContext();
// `context`, or the default one when it is empty.
std::shared_ptr<const EngineContext> orDefault(std::shared_ptr<const EngineContext> context);

}  // namespace pdx
