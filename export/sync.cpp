/*
 * Keeps a PostgreSQL copy of a folder of Paradox tables in step and records in the pdx_sync schema
 * what that copy holds. follow builds a Follower, whose loop connects, makes one pass over the
 * folder, then waits for a file event or a timeout. A pass copies a table whole or compares it
 * block by block by hash, and the state is written just before the rows are committed, so a
 * restart goes on from it. Lost connections unwind to the loop as ServerGone; other failures stay
 * with their table, which is tried again later.
 */
#include "sync.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"
#include "postgres_target.h"

namespace pdxexport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Blocks read under one hold of the read lock while a table is copied whole: another
// program's commit waits a moment only.
constexpr size_t kBlocksPerLock = 64;
// Counts the first try too. When the third is also overtaken by a change, the error reaches pass,
// which puts the table off like one that failed in another way.
constexpr int kCopyAttempts = 3;
// A table missing from the listing this long is taken as dropped (an ALTER renames files).
constexpr auto kGoneAfter = std::chrono::seconds(2);
// After inotify tells of a change, more events of the same commit are let in for this long.
constexpr auto kSettle = std::chrono::milliseconds(20);
// Upper bound of one wait, so passes go on without any file event. Retry times and the grace
// period for missing tables are looked at only during a pass and depend on this.
constexpr int kCheckEveryMs = 1000;
// The pause doubles from one second: 1, 2, 4, 8, 16, then 30 from there on. A successful connect
// sets it back to 1.
constexpr int kLongestPause = 30;       // seconds between tries to reach the server
// Caps the doubling in failed: 1, 2, 4, 8, 16, 32, then 60.
constexpr int kLongestTableWait = 60;   // seconds between tries of a table that failed

// Runs on each connect, hence the IF NOT EXISTS. The cascade matters: dropGone deletes just the
// row in pdx_sync.tables and leaves the blocks to it. The hash column is signed, so hashes of 2^63
// and above are stored as negative numbers.
const char* const kSchema =
    "CREATE SCHEMA IF NOT EXISTS pdx_sync; "
    "CREATE TABLE IF NOT EXISTS pdx_sync.tables (name text PRIMARY KEY, source text NOT NULL, "
    "shape text NOT NULL, records bigint NOT NULL, synced timestamp with time zone NOT NULL DEFAULT now()); "
    "CREATE TABLE IF NOT EXISTS pdx_sync.blocks (name text NOT NULL REFERENCES pdx_sync.tables ON DELETE CASCADE, "
    "block integer NOT NULL, hash bigint NOT NULL, records integer NOT NULL, content text NOT NULL, "
    "PRIMARY KEY (name, block))";
// One follower per database: two would each take the other's tables for dropped ones.
const char* const kFollowerLock = "SELECT pg_try_advisory_lock(hashtext('pdx_sync'))";

// The server went away: every table waits until it is back.
class ServerGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Another follower holds the database: this one waits until it lets go.
class FollowerThere : public ServerGone {
public:
    // Being a ServerGone but no TargetError, it passes the handler in connect and reaches run,
    // which closes the connection and waits as for a lost server.
    FollowerThere() : ServerGone("別の pdx sync がこのデータベースの写しを更新しています") {}
};

// Thrown when the table's generation moves between two holds of the read lock. copyWhole catches
// it and starts over; as a pdx::Error it counts as an ordinary table failure once the attempts run
// out.
class ChangedWhileRead : public pdx::Error {
public:
    explicit ChangedWhileRead(const std::string& table)
        : pdx::Error(table + ": 読んでいる間にほかの処理に変更されました") {}
};

// Changes ASCII letters only. Bytes of multibyte UTF-8 characters lie above 0x7F and stay as they
// are, whatever the locale.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A 64-bit hash of bytes in four independent lanes of eight bytes, so that the multiplies
// overlap: every data block of a table is hashed on each pass.
uint64_t hashBytes(std::string_view s) {
    // Hashes are kept on the server between runs. Changing a constant or a step here makes the
    // stored ones differ, so each block is decoded again and keyed rows are sent again as updates.
    constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full, k3 = 0x165667B19E3779F9ull;
    auto round = [](uint64_t acc, uint64_t w) {
        acc += w * k2;
        // Rotates left by 31 bits, so the high bits, which a multiply mixes best, come back to the
        // low end.
        acc = acc << 31 | acc >> 33;
        return acc * k1;
    };
    auto word = [&](size_t at) {
        uint64_t w;
        // The copy avoids an unaligned load, as the data may start at any address. Words are taken
        // in the machine's byte order, so hosts of different byte order get different hashes.
        std::memcpy(&w, s.data() + at, 8);
        return w;
    };
    // Different seeds make equal words count differently in each lane. The last one wraps around,
    // which is well defined for unsigned values.
    uint64_t lane[4] = {k1 + k2, k2, 0, 0 - k1};
    size_t i = 0;
    for (; i + 32 <= s.size(); i += 32)
        for (int l = 0; l < 4; ++l) lane[l] = round(lane[l], word(i + size_t(l) * 8));
    uint64_t h = (lane[0] << 1 | lane[0] >> 63) + (lane[1] << 7 | lane[1] >> 57) + (lane[2] << 12 | lane[2] >> 52) +
                 (lane[3] << 18 | lane[3] >> 46);
    // The length goes in because the tail below is padded with zeros: without it, one zero byte
    // and two zero bytes would hash alike.
    h += uint64_t(s.size()) * k3;
    // Takes whole words left over from the lanes. Of 45 bytes, the lanes take 32, this loop 8 and
    // the tail the last 5.
    for (; i + 8 <= s.size(); i += 8) h = (h ^ round(0, word(i))) * k1 + k3;
    uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h ^= round(0, tail);
    // The shifts and multiplies spread each input bit over the whole result, so that small
    // differences in a record do not stay in a few bits.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// Has a fixed width, leading zeros included: 255 gives 00000000000000ff. bringInStep relies on it
// when it cuts a state line after 16 digits.
std::string hex16(uint64_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[size_t(i)] = digits[v & 15];
    return out;
}

// What makes the server's table the same table: names, types, checks, key and indexes.
std::string shapeOf(const TablePlan& plan) {
    // The text is stored as it is and compared whole, so a new format here leads to a full copy of
    // each table already held. Column order counts too, as keys and indexes refer to columns by
    // number.
    std::string s;
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        const Column& c = plan.columns[i];
        s += c.name + " " + PostgresTarget::columnType(plan, int(i)) + columnRules(c, c.name, {"t", "f", "", "{}"});
        s += int(i) == plan.identity ? " identity;" : ";";
    }
    s += " key " + std::to_string(plan.keyCount);
    for (const auto& index : plan.indexes) {
        s += " index " + index.name;
        for (int c : index.columns) s += " " + std::to_string(c);
    }
    return s;
}

// One data block as this pass reads it.
struct BlockRead {
    uint16_t number = 0;
    uint64_t hash = 0;
    int records = 0;
    // With a key, each line is 16 hex digits, a tab and the key line. Without one, it is the full
    // row line, as nothing shorter would tell the rows apart.
    std::string content;  // the block's state lines: what the server keeps of it
    std::string rows;     // its rows in COPY lines, for a block that changed
    // Filled only for tables with a key, in the same order as the lines of rows; bringInStep walks
    // both side by side.
    std::vector<std::pair<std::string, uint64_t>> keyed;  // key line and row hash, per record
};

// What the server holds of one table.
struct Held {
    // source is the table's name as the folder lists it, shape the text from shapeOf. If either
    // differs, the table is copied whole.
    std::string source, shape;
    int64_t records = 0;
    std::unordered_map<uint16_t, uint64_t> blocks;  // block number: hash
};

// A table of the folder as it is followed.
struct Followed {
    fs::path path;
    std::unique_ptr<pdx::Table> table;
    // True once a sync has succeeded on the present connection. A failure or a lost connection
    // clears it, and the next look then asks the server whether its table still matches.
    bool inStep = false;
    uint64_t generation = 0;  // the table's generation when it was last brought in step
    // Failures in a row, from which the next wait is worked out. A success sets it back to 0.
    int failures = 0;
    Clock::time_point retryAt{};
    std::string error;  // the last failure, logged once
};

// Runs on one thread. held_ mirrors what the server has committed and is changed only after a
// commit or when loaded anew; followed_ holds the open tables of the folder.
class Follower {
public:
    explicit Follower(const SyncOptions& options) : options_(options), server_(shownServer(options.url)) {}

    // Returns 0 after a stop or a complete single pass. With options_.once, it returns 1 when a
    // table could not be brought in step or the server was not reached.
    int run() {
        watch();
        tell("開始: フォルダー " + readableName(options_.folder.string()) + " → " + server_);
        int pause = 1;
        bool connectedOnce = false;
        while (!stopped()) {
            try {
                connect();
                connectedOnce = true;
                pause = 1;
                bool clean = pass();
                // A single run gives one pass and no retry, so tables that failed show up only in
                // the result and the log.
                if (options_.once) return clean ? 0 : 1;
                waitForChange();
            } catch (const ServerGone& e) {
                // Closing the connection also gives up the advisory lock, which belongs to the
                // session. The flags are cleared because the server's tables may have changed by
                // the time it is back.
                target_.reset();
                for (auto& [name, f] : followed_) f.inStep = false;
                const bool taken = dynamic_cast<const FollowerThere*>(&e) != nullptr;
                const std::string why = taken ? std::string(e.what())
                                              : std::string(connectedOnce ? "サーバーとの接続が切れました: "
                                                                          : "サーバーに接続できません: ") +
                                                    e.what();
                if (options_.once) {
                    tell(why);
                    return 1;
                }
                // The message names the pause about to be slept; doubling comes after the sleep,
                // so the first wait is one second.
                tell(why + "（" + std::to_string(pause) + " 秒後にもう一度試します）");
                sleepFor(pause * 1000);
                pause = std::min(pause * 2, kLongestPause);
            }
        }
        tell("終了しました");
        return 0;
    }

    ~Follower() {
        if (inotify_ >= 0) ::close(inotify_);
    }

private:
    // The stop flag is optional; without one the loop ends only through options_.once or an
    // exception.
    bool stopped() const { return options_.stop && options_.stop->load(); }

    // Messages of the server come in several lines with indents; the log takes one each.
    void tell(const std::string& text) const {
        if (!options_.log) return;
        std::string line;
        bool gap = false;
        for (char c : text) {
            if (c == '\n' || c == '\r' || c == '\t') {
                // A break before any text leaves no gap, and several breaks in a row make one
                // space. If the next line begins with its own space, that one is used instead of
                // adding another.
                gap = !line.empty();
                continue;
            }
            if (gap && c != ' ') line += ' ';
            gap = false;
            line += c;
        }
        options_.log(line);
    }

    void sleepFor(int ms) const {
        // Sleeps in slices of at most 100 ms, so a stop is noticed soon even during a pause of 30
        // seconds.
        for (int slept = 0; slept < ms && !stopped(); slept += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, ms - slept)));
    }

    void watch() {
        // Non-blocking, since drainEvents reads until nothing is left. If the watch cannot be set
        // up, inotify_ stays at -1 and the follower works by its regular checks alone.
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return;
        if (::inotify_add_watch(inotify_, options_.folder.c_str(),
                                IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            ::close(inotify_);
            inotify_ = -1;
        }
    }

    // Whether an event of the folder names a file of a table (not a lock file).
    static bool tableFile(const char* name) {
        // Besides the fixed names, it takes index files with an x or y and two more characters,
        // such as .x05 or .yg0. The length is checked first, so ext[1] is never read from an empty
        // extension.
        std::string ext = lowered(fs::path(name).extension().string());
        return ext == ".db" || ext == ".mb" || ext == ".px" || ext == ".val" ||
               (ext.size() == 4 && (ext[1] == 'x' || ext[1] == 'y'));
    }

    // Empties the queue and tells whether a table file was among the events. Needs a valid
    // inotify_; read returns -1 once the queue is empty, which ends the loop.
    bool drainEvents() {
        bool any = false;
        // Events are read in place through a pointer to the struct, so the buffer needs its
        // alignment.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n <= 0) return any;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && tableFile(e->name)) any = true;
                // Events differ in length: the name follows the struct and len includes its
                // padding. Stepping by the struct's size alone would land inside a name.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

    // Until a table file changes (then a moment longer, for the rest of its commit) or a second
    // has passed.
    void waitForChange() {
        // The deadline is set once, so a stream of events for other files, such as lock files,
        // cannot put off the next pass.
        const auto until = Clock::now() + std::chrono::milliseconds(kCheckEveryMs);
        while (!stopped()) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) return;
            if (inotify_ < 0) {
                sleepFor(left);
                return;
            }
            pollfd p{inotify_, POLLIN, 0};
            // Polls for at most 100 ms at a time, so that the stop flag is looked at in between.
            int ready = ::poll(&p, 1, std::min(left, 100));
            if (ready > 0 && drainEvents()) {
                std::this_thread::sleep_for(kSettle);
                // Takes the events of the same commit off the queue, which would otherwise start
                // another pass at once. The answer is not needed, as a pass follows anyway; later
                // events stay queued for the next wait.
                drainEvents();
                return;
            }
        }
    }

    // The lock comes before the schema and the state: only its holder may trust the state it loads
    // to stay as it is. A connection that is still open is kept together with held_.
    void connect() {
        if (target_ && target_->connected()) return;
        target_.reset();
        try {
            target_ = std::make_unique<PostgresTarget>(options_.url);
            // The try variant answers at once instead of blocking. The lock lasts as long as this
            // session, so a follower that dies frees it when its connection ends.
            auto locked = target_->query(kFollowerLock);
            if (locked.empty() || locked[0][0] != "t") throw FollowerThere();
            target_->execute(kSchema);
            loadState();
        } catch (const TargetError& e) {
            target_.reset();
            throw ServerGone(e.what());
        }
        tell("接続しました: " + server_ + "（記録のある表 " + std::to_string(held_.size()) + "）");
    }

    // Tables are read before blocks, so each block finds its entry. A hash comes back as a signed
    // number and is cast to the same 64 bits: -1 becomes 0xFFFFFFFFFFFFFFFF.
    void loadState() {
        held_.clear();
        for (const auto& r : target_->query("SELECT name, source, shape, records FROM pdx_sync.tables"))
            held_[r[0]] = Held{r[1], r[2], std::stoll(r[3]), {}};
        for (const auto& r : target_->query("SELECT name, block, hash FROM pdx_sync.blocks")) {
            auto it = held_.find(r[0]);
            if (it != held_.end()) it->second.blocks[uint16_t(std::stoi(r[1]))] = uint64_t(std::stoll(r[2]));
        }
    }

    // One look at every table; false when a table could not be brought in step.
    bool pass() {
        std::vector<pdx::CatalogEntry> catalog;
        try {
            catalog = pdx::listTables(options_.folder);
        } catch (const std::exception& e) {
            tell(std::string("フォルダーを読めません: ") + e.what());
            // Returns before anything is taken for missing; an unreadable folder must not lead to
            // dropped tables.
            return false;
        }
        bool clean = true;
        std::map<std::string, bool> present;
        for (const auto& entry : catalog) {
            // Leaves before the cleanup below: present is still incomplete here, and tables not
            // yet visited would look as if they had gone.
            if (stopped()) return clean;
            Followed& f = followed_[lowered(entry.name)];
            present[lowered(entry.name)] = true;
            // A table waiting for its next try still counts as out of step, but it is already in
            // present and so not taken for missing.
            if (!f.error.empty() && Clock::now() < f.retryAt) {
                clean = false;
                continue;
            }
            try {
                syncTable(f, entry);
                if (!f.error.empty()) tell("表「" + readableName(entry.name) + "」を読めるようになりました");
                f.error.clear();
                f.failures = 0;
            } catch (const TargetError& e) {
                // Ends the transaction the failed step may have left open, so that the next table
                // starts afresh. Only when the connection itself is gone does the error end the
                // whole pass.
                if (target_) target_->abort();
                if (!target_ || !target_->connected()) throw ServerGone(e.what());
                clean = false;
                failed(f, entry.name, e.what());
            } catch (const pdx::Error& e) {
                if (target_) target_->abort();
                clean = false;
                failed(f, entry.name, readableName(e.message()));
            } catch (const std::exception& e) {
                if (target_) target_->abort();
                clean = false;
                failed(f, entry.name, readableName(e.what()));
            }
        }
        for (auto it = followed_.begin(); it != followed_.end();)
            it = present.count(it->first) ? std::next(it) : followed_.erase(it);
        // The call stands on its own side of &=, so gone tables are handled even after a failure;
        // && with clean first would skip it.
        clean &= dropGone(present);
        return clean;
    }

    void failed(Followed& f, const std::string& name, const std::string& why) {
        f.inStep = false;
        // Waits 1, 2, 4 seconds and so on. The shift stops at 6, whose 64 seconds are cut to 60,
        // so a long row of failures cannot overflow it.
        int wait = std::min(1 << std::min(f.failures, 6), kLongestTableWait);
        ++f.failures;
        f.retryAt = Clock::now() + std::chrono::seconds(wait);
        // The same reason is logged once until it changes or the table succeeds. A single run logs
        // it regardless.
        if (why != f.error || options_.once)
            tell("表「" + readableName(name) + "」を写せません: " + why + "（" + std::to_string(wait) +
                 " 秒後にもう一度試します）");
        f.error = why;
    }

    void syncTable(Followed& f, const pdx::CatalogEntry& entry) {
        // The table object is kept between passes, as its generation is what shows a change. A new
        // path means other files, so the old object and its generation no longer apply.
        if (!f.table || f.path != entry.path) {
            f.table = std::make_unique<pdx::Table>(entry.path, pdx::Table::Options{options_.codePage},
                                                   *pdx::orDefault(options_.context));
            f.path = entry.path;
            f.inStep = false;
        }
        pdx::Table& table = *f.table;
        { pdx::Table::ReadScope scope(table); }  // renews the table's picture of its files
        // The usual way out: nothing was written to the table since the last successful sync, so
        // neither a plan nor the server is needed.
        if (f.inStep && table.generation() == f.generation) return;

        Report report;
        TablePlan plan = planTable(table, report);
        target_->adapt(plan, report);
        // Without foreign keys, a table can be copied, changed or dropped by itself, in whatever
        // order the listing gives.
        plan.foreignKeys.clear();
        const std::string shape = shapeOf(plan);
        auto held = held_.find(plan.name);
        bool same = held != held_.end() && held->second.shape == shape && held->second.source == entry.name;
        // The stored state says what was written, not what is there now. The server's table is
        // therefore checked on the first look after a connect or a failure, and copied whole if it
        // differs.
        if (same && !f.inStep) same = target_->holds(plan) == Target::Holding::Same;
        if (same)
            bringInStep(f, plan, held->second, report);
        else
            copyWhole(f, entry.name, plan, shape, report);
        // Reached only when nothing was thrown; the new generation was already noted by the path
        // taken above.
        f.inStep = true;
        for (const auto& n : report.notices())
            tell(std::string(n.lost ? "失われた値: " : "注意: ") + n.table + (n.column.empty() ? "" : "." + n.column) +
                 ": " + n.what + (n.firstRecord > 0 ? "（" + std::to_string(n.count) + " 件）" : ""));
    }

    // The rows of one block: each record decoded, fitted and put in line form.
    // With `copying` the rows go straight to the COPY under way instead of into out.rows.
    void decodeBlock(const pdx::Table& table, const TablePlan& plan, const pdx::BlockInfo& info, std::string_view raw,
                     BlockRead& out, Report& report, bool copying = false) {
        // raw holds the records one after another at a fixed size, so record r starts at r * size.
        // The caller must hold a ReadScope while the block's bytes are in use.
        const size_t n = plan.columns.size(), size = table.header().recordSize;
        Row row(n);
        std::string line;
        for (int r = 0; r < info.records; ++r) {
            std::string_view record = raw.substr(size_t(r) * size, size);
            for (size_t i = 0; i < n; ++i) {
                row[i] = table.value(record, int(i));
                bool lost = false;
                if (const char* what = target_->fit(plan.columns[i], row[i], lost))
                    report.note(plan.name, plan.columns[i].name, what, lost, info.firstRecord + r + 1);
            }
            line.clear();
            // The line is made after fit, so the hash and the state describe the values as the
            // server gets them, not as the file has them.
            PostgresTarget::appendLine(line, row, n);
            if (copying)
                target_->copyRow(row);
            else
                out.rows += line;
            // The key is the first keyCount columns, so its line is made from the front of the
            // row. Hash and key are enough to find a changed row later without storing the row
            // again.
            if (plan.keyCount > 0) {
                std::string key;
                PostgresTarget::appendLine(key, row, size_t(plan.keyCount));
                uint64_t h = hashBytes(line);
                out.content += hex16(h) + "\t" + key;
                out.keyed.emplace_back(std::move(key), h);
            } else {
                out.content += line;
            }
        }
    }

    // What the server keeps of the blocks, in COPY lines of pdx_sync.blocks.
    static void appendState(std::string& out, const std::string& name, const BlockRead& b) {
        // The hash is cast to signed because the column is a bigint: 0xFFFFFFFFFFFFFFFF is written
        // as -1, and loadState turns it back.
        Row row{name, int64_t(b.number), int64_t(b.hash), int64_t(b.records), b.content};
        PostgresTarget::appendLine(out, row, row.size());
    }

    // Meant to run inside the transaction that changes the rows; otherwise a break between the two
    // would leave a state that does not match the table. lines are COPY lines from appendState,
    // replaced a list of block numbers.
    void writeState(const TablePlan& plan, const std::string& source, const std::string& shape, int64_t records,
                    const std::string& lines, const std::string& replaced) {
        const std::string name = PostgresTarget::textLiteral(plan.name);
        // The table's row goes first, since the rows of pdx_sync.blocks refer to it.
        target_->execute("INSERT INTO pdx_sync.tables (name, source, shape, records) VALUES (" + name + ", " +
                         PostgresTarget::textLiteral(source) + ", " + PostgresTarget::textLiteral(shape) + ", " +
                         std::to_string(records) +
                         ") ON CONFLICT (name) DO UPDATE SET source = excluded.source, shape = excluded.shape, "
                         "records = excluded.records, synced = now()");
        // An empty list clears the state of the whole table, as a full copy needs. With "3, 7"
        // only these two go; a block that left the table gets no new line and so disappears.
        target_->execute("DELETE FROM pdx_sync.blocks WHERE name = " + name +
                         (replaced.empty() ? std::string() : " AND block IN (" + replaced + ")"));
        if (!lines.empty())
            target_->copyIn("COPY pdx_sync.blocks (name, block, hash, records, content) FROM STDIN", lines);
    }

    // The table made again on the server from every record, with its state.
    void copyWhole(Followed& f, const std::string& source, TablePlan& plan, const std::string& shape,
                   Report& report) {
        for (int attempt = 1;; ++attempt) {
            // Each attempt notes into its own copy of the report. Otherwise a lost value found in
            // an abandoned attempt would be counted again in the next.
            Report scratch = report;
            try {
                copyOnce(f, source, plan, shape, scratch);
                report = scratch;
                return;
            } catch (const ChangedWhileRead&) {
                target_->abort();
                if (attempt == kCopyAttempts) throw;
            }
        }
    }

    // The plan is taken by value, so what dropBrokenRules does to it ends with this attempt. shape
    // was made from the plan before that, which keeps it comparable in the next pass.
    void copyOnce(Followed& f, const std::string& source, TablePlan plan, const std::string& shape, Report& report) {
        pdx::Table& table = *f.table;
        std::vector<pdx::Table::BlockHash> blocks;
        uint64_t generation = 0;
        {
            // Generation and hashes are read under one hold, so they belong to the same picture of
            // the table. The later holds are checked against this generation.
            pdx::Table::ReadScope scope(table);
            generation = table.generation();
            blocks = table.blockHashes(hashBytes);
        }
        dropBrokenRules(table, plan, report);
        target_->beginCopy(plan);
        Held held{source, shape, table.recordCount(), {}};
        std::string state;
        // Lets go of the lock after each group: 150 blocks are read in holds of 64, 64 and 22. A
        // writer may come in between, hence the check at the start of each hold.
        for (size_t at = 0; at < blocks.size();) {
            pdx::Table::ReadScope scope(table);
            if (table.generation() != generation) throw ChangedWhileRead(readableName(table.path().string()));
            for (const size_t end = std::min(blocks.size(), at + kBlocksPerLock); at < end; ++at) {
                const pdx::BlockInfo& info = blocks[at].info;
                // The hash from the first hold still fits the block, because the generation has
                // not moved since.
                BlockRead b{info.number, blocks[at].hash, info.records};
                decodeBlock(table, plan, info, table.blockRecords(info.number, info.records), b, report, true);
                appendState(state, plan.name, b);
                held.blocks[b.number] = b.hash;
            }
        }
        {
            // A last look before the commit. It catches a change after the last group and also
            // covers a table without blocks, for which the loop never ran.
            pdx::Table::ReadScope scope(table);
            if (table.generation() != generation) throw ChangedWhileRead(readableName(table.path().string()));
        }
        // The callback refers to locals of this method, so finishCopy has to run it before the
        // method returns.
        target_->beforeCommit([&] { writeState(plan, source, shape, held.records, state, ""); });
        target_->finishCopy(report);
        // Set only after finishCopy has returned; after a failure, held_ must still describe what
        // the server last committed.
        held_[plan.name] = std::move(held);
        f.generation = generation;
        tell("表「" + plan.name + "」を全体で写しました: " + std::to_string(table.recordCount()) + " 行");
    }

    // Only the blocks whose hash moved since the last pass are decoded and sent.
    void bringInStep(Followed& f, const TablePlan& plan, Held& held, Report& report) {
        pdx::Table& table = *f.table;
        std::vector<BlockRead> changed;
        std::vector<uint16_t> gone;
        uint64_t generation = 0;
        int64_t records = 0;
        const auto reading = Clock::now();
        {
            // Hashing and decoding share one hold, so no commit can fall between them. The lock is
            // let go before anything is sent, and a slow server does not hold up other programs.
            pdx::Table::ReadScope scope(table);
            generation = table.generation();
            records = table.recordCount();
            std::unordered_map<uint16_t, bool> inChain;
            for (const auto& [info, hash] : table.blockHashes(hashBytes)) {
                inChain[info.number] = true;
                auto it = held.blocks.find(info.number);
                // Same number and same hash: the block is taken as unchanged and is not decoded.
                if (it != held.blocks.end() && it->second == hash) continue;
                BlockRead b{info.number, hash, info.records};
                decodeBlock(table, plan, info, table.blockRecords(info.number, info.records), b, report);
                changed.push_back(std::move(b));
            }
            // Held blocks no longer in the table's chain. Their rows may have moved to other
            // blocks, so they are compared together with the changed ones.
            for (const auto& [number, hash] : held.blocks)
                if (!inChain.count(number)) gone.push_back(number);
        }
        const auto started = Clock::now();
        const auto readMs = std::chrono::duration_cast<std::chrono::milliseconds>(started - reading).count();
        const uint64_t sentBefore = target_->bytesSent();
        // The generation can move without any change to the data blocks. Noting it here spares the
        // hashing in the next pass.
        if (changed.empty() && gone.empty()) {
            f.generation = generation;
            return;
        }
        std::string list;
        for (const auto& b : changed) list += (list.empty() ? "" : ", ") + std::to_string(b.number);
        for (uint16_t n : gone) list += (list.empty() ? "" : ", ") + std::to_string(n);

        target_->beginChanges(plan);
        int64_t inserted = 0, updated = 0, removed = 0;
        // Fetches the old state of both changed and gone blocks. A block that is new has none and
        // simply adds nothing.
        auto old = target_->query("SELECT content FROM pdx_sync.blocks WHERE name = " +
                                  PostgresTarget::textLiteral(plan.name) + " AND block IN (" + list + ")");
        if (plan.keyCount > 0) {
            // Pools the old rows of these blocks, whichever block they were in. When block 5
            // splits into 5 and 9, the rows that moved are found with the same hash and nothing is
            // sent for them.
            std::unordered_map<std::string, uint64_t> before;  // key line: row hash
            for (const auto& r : old)
                for (std::string_view rest = r[0]; !rest.empty();) {
                    size_t end = rest.find('\n');
                    std::string_view line = rest.substr(0, end + 1);
                    rest.remove_prefix(line.size());
                    if (line.size() < 17) continue;
                    before[std::string(line.substr(17))] = std::stoull(std::string(line.substr(0, 16)), nullptr, 16);
                }
            for (const auto& b : changed) {
                size_t at = 0;
                for (const auto& [key, hash] : b.keyed) {
                    // keyed and rows have one entry per record in the same order, so moving on by
                    // one line here must happen even for rows that are then skipped.
                    size_t end = b.rows.find('\n', at) + 1;
                    std::string_view row = std::string_view(b.rows).substr(at, end - at);
                    at = end;
                    auto it = before.find(key);
                    if (it != before.end()) {
                        bool sameRow = it->second == hash;
                        // Found keys are taken out, so what remains in before at the end is no
                        // longer in the table.
                        before.erase(it);
                        if (sameRow) continue;
                        // A changed row is sent as a removal by key and an insert, and counted as
                        // one update.
                        target_->removeLines(key);
                        ++updated;
                    } else {
                        ++inserted;
                    }
                    target_->insertLines(row);
                }
            }
            for (const auto& [key, hash] : before) {
                target_->removeLines(key);
                ++removed;
            }
        } else {
            // Without a key, equal rows cannot be told apart, so they are counted. If a line was
            // there three times and is now there twice, two are matched and one is removed.
            std::unordered_map<std::string, int64_t> before;  // whole row line: how many
            for (const auto& r : old)
                for (std::string_view rest = r[0]; !rest.empty();) {
                    std::string_view line = rest.substr(0, rest.find('\n') + 1);
                    rest.remove_prefix(line.size());
                    ++before[std::string(line)];
                }
            for (const auto& b : changed)
                for (std::string_view rest = b.rows; !rest.empty();) {
                    std::string_view line = rest.substr(0, rest.find('\n') + 1);
                    rest.remove_prefix(line.size());
                    auto it = before.find(std::string(line));
                    if (it != before.end() && it->second > 0) {
                        // Uses up one old copy per matching new row. Once the count is at 0,
                        // further equal rows are inserted.
                        --it->second;
                        continue;
                    }
                    target_->insertLines(line);
                    ++inserted;
                }
            // The count left over is the number of copies too many, and each is removed by its
            // whole line.
            for (const auto& [line, count] : before)
                for (int64_t i = 0; i < count; ++i) {
                    target_->removeLines(line);
                    ++removed;
                }
        }
        std::string state;
        for (const auto& b : changed) appendState(state, plan.name, b);
        // Passes the same list used for the old state, so exactly these blocks are replaced and
        // the others keep their lines.
        target_->beforeCommit([&] { writeState(plan, held.source, held.shape, records, state, list); });
        target_->finishChanges(report);

        // The local picture follows only after the commit. If finishChanges throws, the old hashes
        // stay and the same blocks are compared again.
        for (uint16_t n : gone) held.blocks.erase(n);
        for (const auto& b : changed) held.blocks[b.number] = b.hash;
        held.records = records;
        f.generation = generation;
        tell("表「" + plan.name + "」: 追加 " + std::to_string(inserted) + ", 変更 " + std::to_string(updated) +
             ", 削除 " + std::to_string(removed) + "（ブロック " + std::to_string(changed.size() + gone.size()) +
             ", 読み取り " + std::to_string(readMs) + " ms, 送信 " + std::to_string(target_->bytesSent() - sentBefore) + " バイト " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) +
             " ms, 遅れ " + lagOf(table) + "）");
    }

    // Time since the table's file was last written, as the log shows it.
    static std::string lagOf(const pdx::Table& table) {
        struct stat st {};
        if (::stat(table.path().c_str(), &st) != 0) return "?";
        auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        double s = std::chrono::duration<double>(std::chrono::system_clock::now() - written).count();
        char buf[32];
        // A file time ahead of the system clock would give a negative lag; it is shown as 0.00.
        std::snprintf(buf, sizeof buf, "%.2f 秒", std::max(0.0, s));
        return buf;
    }

    bool stillThere(const std::string& source) const {
        std::error_code ec;
        // Compares names without regard to ASCII case, so Orders.DB is found for the source
        // orders. The error code form reports a failure through ec instead of throwing.
        for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec))
            if (lowered(it->path().filename().string()) == lowered(source) + ".db") return true;
        return bool(ec);  // a folder that cannot be read drops nothing
    }

    // Tables the server holds whose files left the folder, dropped once they stay away.
    bool dropGone(const std::map<std::string, bool>& present) {
        bool clean = true;
        std::vector<std::string> names;
        for (const auto& [name, held] : held_)
            if (!present.count(lowered(held.source))) names.push_back(name);
        // Forgets tables that are back in the listing, so that a later absence starts its time
        // anew.
        for (auto it = missingSince_.begin(); it != missingSince_.end();)
            it = std::find(names.begin(), names.end(), it->first) == names.end() ? missingSince_.erase(it)
                                                                                : std::next(it);
        for (const auto& name : names) {
            // emplace keeps the time already stored, so this is when the table was first missed.
            // One missed at 0 s is kept in a pass at 1 s and may be dropped in one at 2 s or
            // later.
            auto since = missingSince_.emplace(name, Clock::now()).first->second;
            if (Clock::now() - since < kGoneAfter) continue;
            // A file that is there but not listed is damaged, not dropped: its rows stay.
            if (stillThere(held_[name].source)) {
                // insert tells whether the name is new, so the message is logged once and not on
                // each pass.
                if (damaged_.insert(name).second)
                    tell("表「" + name + "」のファイルが表として読めないため、サーバーの写しをそのまま残します");
                clean = false;
                continue;
            }
            damaged_.erase(name);
            try {
                // Table and state go in one transaction, so a break leaves both or neither. The
                // block rows follow by the cascade.
                target_->execute("BEGIN");
                target_->execute("DROP TABLE IF EXISTS " + pdx::sql::quotedName(name));
                target_->execute("DELETE FROM pdx_sync.tables WHERE name = " + PostgresTarget::textLiteral(name));
                target_->execute("COMMIT");
                // Forgotten only after the commit. On an error the entry stays, with its
                // first-missed time, and the next pass tries again.
                held_.erase(name);
                missingSince_.erase(name);
                tell("表「" + name + "」がフォルダーからなくなったため、サーバーからも削除しました");
            } catch (const TargetError& e) {
                target_->abort();
                if (!target_->connected()) throw ServerGone(e.what());
                tell(std::string("表「") + name + "」を削除できません: " + e.what());
                clean = false;
            }
        }
        return clean;
    }

    // Held by reference: the options must outlive the follower.
    const SyncOptions& options_;
    const std::string server_;
    // Null while there is no connection; ending it also ends the session that holds the lock.
    std::unique_ptr<PostgresTarget> target_;
    std::map<std::string, Held> held_;          // by the table's name on the server
    std::map<std::string, Followed> followed_;  // by the lowered name in the folder
    std::map<std::string, Clock::time_point> missingSince_;
    std::set<std::string> damaged_;  // held tables whose file the listing leaves out
    int inotify_ = -1;
};

}  // namespace

// Makes a server address fit for the log: user, host, port and database are picked out by name, so
// a password in the input is not shown.
std::string shownServer(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        // On failure, libpq allocates the message, which has to be released with PQfreemem. Its
        // text is not passed on, as it could quote parts of the input.
        PQfreemem(error);
        return "（読めない接続先）";
    }
    std::map<std::string, std::string> v;
    // The array ends at an entry with a null keyword. Options that were not given have a null val
    // and are left out, so count below tells what was set.
    for (auto* o = options; o->keyword; ++o)
        if (o->val) v[o->keyword] = o->val;
    // The values were copied into strings before, as this frees them together with the array.
    PQconninfoFree(options);
    std::string shown = "postgresql://";
    if (v.count("user")) shown += v["user"] + "@";
    shown += v.count("host") ? v["host"] : "localhost";
    if (v.count("port")) shown += ":" + v["port"];
    shown += "/" + (v.count("dbname") ? v["dbname"] : std::string());
    return shown;
}

// Blocks the calling thread until the stop flag is set, or for one pass with options.once, and
// gives back the result of run.
int follow(const SyncOptions& options) {
    Follower follower(options);
    return follower.run();
}

}  // namespace pdxexport
