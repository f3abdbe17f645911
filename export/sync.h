#pragma once
// Following a folder into PostgreSQL while other programs keep writing its tables.
//
// The first pass exports every table as `pdx export` does (the same plan: types, keys,
// indexes, validity checks). From then on each table is looked at whenever inotify tells of
// a change in the folder, and at least once a second (network mounts tell nothing): the
// table's picture of its files (size, time, the header's change counters) says whether
// anything was committed. A changed table is read under one read lock, its data blocks hashed
// and compared with the hashes of the last pass; only the records of blocks whose hash moved
// are decoded and compared, by key for a keyed table and as whole rows for an unkeyed one.
//
// What the server holds of each table is kept on the server itself, in the schema pdx_sync,
// written in the same transaction as the rows: per table its shape and record count, per data
// block its hash and a line per record (a keyed table's key and a hash of the whole row, an
// unkeyed table's whole row). A follower killed at any moment starts from there and sends
// only what the server lacks. A table whose shape changed (ALTER) is made again whole; a
// table gone from the folder is dropped on the server.
//
// One table's changes go in one server transaction: a reader sees the table before or after
// a commit of the folder, never half of it. A table that cannot be read is named in the log
// and tried again later while the others go on; a server that goes away is waited for, with
// growing pauses, and the copy caught up when it is back.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/paradox/format/context.h"

namespace pdxexport {

struct SyncOptions {
    std::filesystem::path folder;
    std::string url;  // libpq URL or key=value string; never written to the log
    int codePage = 0;
    std::shared_ptr<const pdx::EngineContext> context;
    bool once = false;  // one pass, then return
    // One line of progress, lag or error, without its line end.
    std::function<void(const std::string& line)> log;
    // Set (by a signal handler) to end the follower after the table at work.
    const std::atomic<bool>* stop = nullptr;
};

// Runs until `stop` is set, or one pass with `once`. Returns 0, or 1 when a pass with `once`
// left a table out of step or the server could not be reached.
int follow(const SyncOptions& options);

// The server a URL names, as a log may show it: user, host, port and database, no password.
std::string shownServer(const std::string& url);

}  // namespace pdxexport
