// Tables changed while results over them are open: by this connection, by another writer, or
// in a way that leaves the file's size and mtime as they were; and SELECT ... INTO killed part
// way, then run again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/error.h"
#include "engine/paradox/create.h"
#include "engine/paradox/file.h"
#include "engine/paradox/lock.h"
#include "engine/paradox/writer.h"
#include "engine/sql/connection.h"
#include "support/temp_dir.h"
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
        pdx::setWriteHook([&](const char*) { ++writes; });
        Connection c(trial.path());
        c.run(kStatement);
        pdx::setWriteHook(nullptr);
    }
    ASSERT_GT(writes, 3);
    for (int k = 1; k <= writes; k += std::max(1, writes / 15)) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
        pid_t child = fork();
        if (child == 0) {
            int seen = 0;
            pdx::setWriteHook([&](const char*) {
                if (++seen == k) kill(getpid(), SIGKILL);
            });
            try {
                Connection c(dir.path());
                c.run(kStatement);
            } catch (...) {}
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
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
    pdx::setLockTimeout(std::chrono::milliseconds(100));
    Connection c(dir.path());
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
    pdx::setLockTimeout(std::chrono::milliseconds(3000));
    auto after = pdxtest::snapshotFolder(dir.path());
    EXPECT_EQ(pdxtest::changedFiles(before, after), std::vector<std::string>{});
}

}  // namespace
