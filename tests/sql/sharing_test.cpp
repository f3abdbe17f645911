// Tables changed while results over them are open: by this connection, by another writer, or
// in a way that leaves the file's size and mtime as they were; SELECT ... INTO killed part
// way, then run again; programs that make a table of one name at the same time, each in a
// process of its own (one makes it, whole, and the others are told that it exists or that the
// name is in use, and leave the winner's files alone); and no statement cut short by a kill
// wedging the name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/check/leftovers.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/value_text.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdx::sql::Connection;

// k (key) = 1..n, s = "r<k>", v = 10 * k, in 1 KiB blocks so that inserts split blocks.
fs::path makeNumbers(const fs::path& folder, const std::string& name, int n) {
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    options.blockSizeKiB = 1;
    const fs::path db = folder / (name + ".DB");
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"s", FieldType::Alpha, 8}, {"v", FieldType::Long, 0}}, options);
    pdx::TableWriter writer(db);
    for (int k = 1; k <= n; ++k) writer.insert({int64_t(k), "r" + std::to_string(k), int64_t(10 * k)});
    writer.commit();
    return db;
}

Value single(Connection& c, const std::string& sql) {
    return c.run(sql).rows->value(0, 0);
}

// The table view's result read further after the table changed under it: rows it had not read
// come from the table as it is, with no report of damage.
TEST(Sharing, AViewReadAfterAnotherChangeShowsTheTableAsItIs) {
    struct Case {
        const char* what;
        bool sameConnection;
    } cases[] = {{"an INSERT on the same connection", true}, {"another writer", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        pdxtest::TempDir dir("view");
        const fs::path db = makeNumbers(dir.path(), "t", 1000);
        Connection c(dir.path());
        auto view = c.run("select * from t").rows;
        for (int r = 0; r < 5; ++r) EXPECT_EQ(view->value(r, 0), Value(int64_t(r + 1)));
        if (k.sameConnection) {
            c.run("INSERT INTO t SELECT k + 5000, s, v FROM t WHERE k <= 300");
        } else {
            pdx::TableWriter other(db);
            for (int i = 1; i <= 300; ++i) other.insert({int64_t(-i), std::string("new"), int64_t(-10 * i)});
            other.commit();
        }
        const auto now = pdxtest::readRecords(db);
        ASSERT_EQ(now.size(), 1300u);
        for (int64_t r : {20, 500, 999}) {
            EXPECT_EQ(view->value(r, 0), now[size_t(r)][0]) << "row " << r;
            EXPECT_EQ(view->value(r, 2), now[size_t(r)][2]) << "row " << r;
        }
        EXPECT_EQ(view->rowCount(), 1000) << "rows moved under the view without notice";
    }
}

// A change that leaves the .DB's size and mtime as they were (a share with 2-second stamps)
// is still seen: the header's change counters moved.
TEST(Sharing, AChangeThatKeepsSizeAndMtimeIsSeen) {
    pdxtest::TempDir dir("stamp");
    const fs::path db = makeNumbers(dir.path(), "t", 500);
    Connection c(dir.path());
    EXPECT_EQ(single(c, "SELECT v FROM t WHERE k = 250"), Value(int64_t(2500)));
    EXPECT_EQ(single(c, "SELECT sum(v) FROM t"), Value(int64_t(1252500)));
    const auto stamp = fs::last_write_time(db);
    const auto size = fs::file_size(db);
    {
        pdx::TableWriter other(db);
        other.update(249, {int64_t(250), std::string("r250"), int64_t(7)});
        other.commit();
    }
    fs::last_write_time(db, stamp);
    ASSERT_EQ(fs::file_size(db), size);
    EXPECT_EQ(single(c, "SELECT v FROM t WHERE k = 250"), Value(int64_t(7)));
    EXPECT_EQ(single(c, "SELECT sum(v) FROM t"), Value(int64_t(1252500 - 2500 + 7)));
}

// Runs `statement` in a child killed at its `k`-th write.
void killedAt(const fs::path& folder, const char* statement, int k) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int seen = 0;
        auto context = std::make_shared<pdx::EngineContext>();
        context->writeHook = [&](const char*) {
            if (++seen == k) kill(getpid(), SIGKILL);
        };
        try {
            Connection c(folder, 0, context);
            c.run(statement);
        } catch (...) {}
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// SELECT ... INTO killed at each of its writes leaves no table or the whole one, and running
// it again then works.
TEST(Sharing, AKilledSelectIntoLeavesNothingOrEverythingAndRunsAgain) {
    pdxtest::TempDir dir("into");
    makeNumbers(dir.path(), "t", 300);
    const char* const kStatement = "SELECT k, s, v * 2 AS w INTO u FROM t";
    int writes = 0;
    {
        pdxtest::TempDir trial("into-count");
        makeNumbers(trial.path(), "t", 300);
        auto context = std::make_shared<pdx::EngineContext>();
        context->writeHook = [&](const char*) { ++writes; };
        Connection c(trial.path(), 0, context);
        c.run(kStatement);
    }
    ASSERT_GT(writes, 3);
    for (int k = 1; k <= writes; k += std::max(1, writes / 15)) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
        killedAt(dir.path(), kStatement, k);
        Connection c(dir.path());
        const auto names = c.tableNames();
        const bool made = std::find(names.begin(), names.end(), "u") != names.end();
        if (made) {
            EXPECT_EQ(single(c, "SELECT count(*) FROM u"), Value(int64_t(300))) << "a table with some of the rows";
        } else {
            EXPECT_NO_THROW(c.run(kStatement)) << "running it again fails";
            EXPECT_EQ(single(c, "SELECT count(*) FROM u"), Value(int64_t(300)));
        }
        EXPECT_EQ(single(c, "SELECT sum(w) FROM u"), Value(int64_t(2 * 10 * 300 * 301 / 2)));
        c.run("DROP TABLE u");
        // Only t's files: a draft folder a kill left goes with the next statement of the name.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(e.path().stem() == "t") << "left behind: " << e.path().filename();
    }
}

// While a program of the original platform shows its lock file in the folder, statements that
// write are refused with a message in Japanese that names the file, and nothing changes;
// queries go on.
TEST(Sharing, StatementsThatWriteWaitForParadoxsLockFiles) {
    pdxtest::TempDir dir("pdoxlock");
    makeNumbers(dir.path(), "t", 3);
    const fs::path lockFile = dir / "PDOXUSRS.LCK";
    pdxtest::writeFile(lockFile, std::string("\x01\x00P:\\PDOXNET\\", 13));
    const auto before = pdxtest::snapshotFolder(dir.path());
    auto context = std::make_shared<pdx::EngineContext>();
    context->lockTimeout = std::chrono::milliseconds(100);
    Connection c(dir.path(), 0, context);
    for (const char* statement :
         {"UPDATE t SET v = 0", "INSERT INTO t (k, s, v) VALUES (9, 'x', 90)", "DELETE FROM t", "DROP TABLE t",
          "CREATE TABLE n (a INTEGER)", "SELECT k INTO u FROM t", "ALTER TABLE t ADD COLUMN w INTEGER"}) {
        SCOPED_TRACE(statement);
        std::string error = "(no error)";
        try {
            c.run(statement);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(lockFile.string()), std::string::npos) << error;
        EXPECT_NE(error.find("書き込めません"), std::string::npos) << error;
        EXPECT_EQ(single(c, "SELECT sum(v) FROM t"), Value(int64_t(60)));
    }
    auto after = pdxtest::snapshotFolder(dir.path());
    EXPECT_EQ(pdxtest::changedFiles(before, after), std::vector<std::string>{});
}

// The names in the folder, dot files included, sorted.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string leftoverText(const fs::path& folder) {
    std::string text;
    for (const auto& l : pdx::findLeftovers(folder)) text += pdx::describeLeftover(l) + "\n";
    return text;
}

constexpr const char* kCreate = "CREATE TABLE n (a INTEGER, b VARCHAR(20))";
constexpr const char* kInto = "SELECT k, s, v INTO n FROM t";

struct RaceCase {
    const char* what;
    std::vector<const char*> statements;  // one process each, started together
    int rounds;
};

class CreateRace : public ::testing::TestWithParam<RaceCase> {};

// Each round: the processes open the folder, wait for a start signal, run their statement and
// write what they were told to a file of their own.
TEST_P(CreateRace, OneMakesTheTableWholeAndTheOthersAreToldItExists) {
    const RaceCase& k = GetParam();
    pdxtest::TempDir dir("race");
    pdxtest::TempDir said("race-said");
    makeNumbers(dir.path(), "t", 1000);
    const auto tablesOnly = folderNames(dir.path());
    for (int round = 1; round <= k.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path go = said / ("go" + std::to_string(round));
        std::vector<pid_t> children;
        for (size_t i = 0; i < k.statements.size(); ++i) {
            const fs::path answer = said / (std::to_string(round) + "-" + std::to_string(i));
            const char* statement = k.statements[i];
            children.push_back(pdxtest::spawn([&dir, go, answer, statement] {
                Connection c(dir.path());
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!fs::exists(go) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                std::string told = "ok";
                try {
                    c.run(statement);
                } catch (const std::exception& e) {
                    told = e.what();
                }
                pdxtest::writeFile(answer, told);
                return told == "ok" ? 0 : 1;
            }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pdxtest::writeFile(go, "");
        int made = 0;
        int64_t winnersRows = -1;
        for (size_t i = 0; i < children.size(); ++i) {
            const int status = pdxtest::waitFor(children[i]);
            const std::string told = pdxtest::readFile(said / (std::to_string(round) + "-" + std::to_string(i)));
            if (status == 0) {
                ++made;
                winnersRows = k.statements[i] == kInto ? 1000 : 0;
                continue;
            }
            const bool exists = told.find("テーブル「n」は既にあります") != std::string::npos;
            const bool inUse = told.find("ほかのプログラム") != std::string::npos;
            EXPECT_TRUE(exists || inUse) << k.statements[i] << ": " << told;
        }
        EXPECT_EQ(made, 1) << "processes that reported the table made";
        Connection c(dir.path());
        const auto names = c.tableNames();
        ASSERT_NE(std::find(names.begin(), names.end(), "n"), names.end()) << "the table that was made is gone";
        const Value rows = single(c, "SELECT count(*) FROM n");
        EXPECT_EQ(rows, Value(winnersRows)) << "not the table the winner made";
        EXPECT_EQ(leftoverText(dir.path()), "");
        c.run("DROP TABLE n");
        EXPECT_EQ(folderNames(dir.path()), tablesOnly) << "left behind";
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Statements, CreateRace,
                         ::testing::Values(RaceCase{"two CREATE TABLE", {kCreate, kCreate}, 150},
                                           RaceCase{"three SELECT INTO", {kInto, kInto, kInto}, 40},
                                           RaceCase{"CREATE TABLE beside SELECT INTO", {kCreate, kInto, kCreate}, 40}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                             std::string name;
                             for (char c : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The writes a statement makes on a fresh copy of the folder, counted through the write hook.
int countWrites(const std::function<void(const fs::path&)>& prepare, const char* statement) {
    pdxtest::TempDir trial("kill-count");
    prepare(trial.path());
    int writes = 0;
    auto context = std::make_shared<pdx::EngineContext>();
    context->writeHook = [&](const char*) { ++writes; };
    Connection c(trial.path(), 0, context);
    c.run(statement);
    return writes;
}


struct KillCase {
    const char* what;
    const char* statement;
    bool dropsTable;  // the statement changes or removes the table "n" (20 rows) that is there before it
    int64_t rows;     // what "n" holds whenever it is there afterwards
};

class KilledStatement : public ::testing::TestWithParam<KillCase> {};

// A kill at any write of the statement leaves the table "n" whole or no table of that name,
// and nothing that keeps the next CREATE TABLE of the name out; what it leaves that is no
// table is listed as a leftover, and once the name is used again (or the leftovers cleared)
// the folder holds nothing but tables.
TEST_P(KilledStatement, LeavesTheTableWholeOrTheNameFree) {
    const KillCase& k = GetParam();
    auto prepare = [&](const fs::path& folder) {
        makeNumbers(folder, "t", 300);
        if (k.dropsTable) makeNumbers(folder, "n", 20);
    };
    const int writes = countWrites(prepare, k.statement);
    ASSERT_GT(writes, 2);
    for (int w = 1; w <= writes; ++w) {
        SCOPED_TRACE("killed at write " + std::to_string(w) + " of " + std::to_string(writes));
        pdxtest::TempDir dir("kill");
        prepare(dir.path());
        killedAt(dir.path(), k.statement, w);
        // Whatever is there besides whole tables is reported (pdx check).
        const auto reported = pdx::findLeftovers(dir.path());
        const bool nIsThere = fs::exists(dir / "n.DB");
        for (const auto& name : folderNames(dir.path())) {
            const fs::path p(name);
            if (p.stem() == "t" || (nIsThere && p.stem() == "n" && p.extension() != ".LCK")) continue;
            EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [&](const auto& l) { return l.path == dir / p; }))
                << "not reported: " << name;
        }
        {
            Connection c(dir.path());
            const auto names = c.tableNames();
            if (std::find(names.begin(), names.end(), "n") != names.end()) {
                const Value rows = single(c, "SELECT count(*) FROM n");
                EXPECT_EQ(rows, Value(k.rows)) << "the table n is not whole: " << pdxtest::describe(rows);
                c.run("DROP TABLE n");
            }
            EXPECT_NO_THROW(c.run("CREATE TABLE n (a INTEGER)")) << "the name is wedged";
            c.run("DROP TABLE n");
        }
        const auto left = pdx::findLeftovers(dir.path());
        pdx::clearLeftoverFiles(dir.path(), left);
        EXPECT_EQ(leftoverText(dir.path()), "");
        for (const auto& name : folderNames(dir.path()))
            EXPECT_TRUE(fs::path(name).stem() == "t") << "left behind: " << name;
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Statements, KilledStatement,
                         ::testing::Values(KillCase{"CREATE_TABLE", "CREATE TABLE n (a INTEGER, m MEMO)", false, 0},
                                           KillCase{"SELECT_INTO", "SELECT k, s, v INTO n FROM t", false, 300},
                                           KillCase{"DROP_TABLE", "DROP TABLE n", true, 20},
                                           KillCase{"ALTER_TABLE", "ALTER TABLE n ADD COLUMN w INTEGER", true, 20}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.what); });

}  // namespace
