// pdx sync against a PostgreSQL server the test starts itself: the server copy follows commits
// of other processes, survives SIGKILL of the follower and a stop of the server, follows
// tables made, restructured and dropped, and names a table it cannot read while the others go
// on. The copy is read back with psql and compared with `pdx dump`, row by row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "export_support.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pdxtest::Rows;
using pdxtest::TargetKind;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// A table with a memo long enough for the .MB, one with two secondary indexes (.X02, .X03),
// one without a key.
void makeFolder(const fs::path& dir) {
    ASSERT_EQ(0, pdxtest::runPdx({"sql", dir.string(), "CREATE TABLE K (id INT PRIMARY KEY, name TEXT(20), note MEMO)"})
                     .exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", dir.string(), "CREATE TABLE U (a INT, b TEXT(10))"}).exitStatus);
    const fs::path joins = pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/joins");
    for (const char* ext : {"DB", "PX", "X02", "Y02", "X03", "Y03"})
        fs::copy_file(joins / (std::string("C.") + ext), dir / (std::string("C.") + ext));
}

std::string memoText(int n) {
    return "memo " + std::to_string(n) + std::string(size_t(40 + n % 90), char('a' + n % 26));
}

// The follower as a child process, its standard error appended to `log`.
class SyncProcess {
public:
    SyncProcess(std::vector<std::string> args, fs::path log) : args_(std::move(args)), log_(std::move(log)) {}
    ~SyncProcess() { kill(SIGKILL); }

    void start() {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 2);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            std::string program = pdxtest::pdxPath().string();
            std::vector<char*> argv{program.data()};
            for (auto& a : args_) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    // Returns the exit status, -1 when the signal ended it.
    int kill(int signal) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::vector<std::string> args_;
    fs::path log_;
    pid_t pid_ = -1;
};

struct SyncFixture : ::testing::Test {
    void SetUp() override {
        if (pdxtest::postgresSkipped()) GTEST_SKIP() << "PDX_SKIP_POSTGRES=1";
        server = std::make_unique<pdxtest::PostgresServer>();
    }

    std::optional<Rows> onServer(const std::string& table) {
        return pdxtest::readBack(TargetKind::Postgres, "postgres", server.get(), table,
                                 pdxtest::tableFields(dir / (table + ".DB")));
    }
    bool inStep(const std::string& table) {
        try {
            return pdxtest::dumpRows(dir.path(), table) == onServer(table);
        } catch (const std::exception&) {
            return false;  // the server is away for a moment
        }
    }
    bool allInStep(const std::vector<std::string>& tables) {
        for (const auto& t : tables)
            if (!inStep(t)) return false;
        return true;
    }
    // Waits up to `limit` for `done`; returns how long it took, or nullopt.
    template <class Done>
    std::optional<double> within(std::chrono::milliseconds limit, Done done) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            if (done()) return std::chrono::duration<double>(Clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }
    std::string psql(const std::string& sql) { return server->psql("postgres", sql); }
    // What pdx_sync records of a table: its record count, and the records its block lines hold.
    std::pair<int64_t, int64_t> stateOf(const std::string& table) {
        std::string t = "'" + table + "'";
        return {std::stoll(psql("SELECT records FROM pdx_sync.tables WHERE name = " + t)),
                std::stoll(psql("SELECT coalesce(sum(records), 0) FROM pdx_sync.blocks WHERE name = " + t))};
    }
    int64_t count(const std::string& table) {
        auto rows = pdxtest::dumpRows(dir.path(), table);
        return rows ? int64_t(rows->size()) : -1;
    }
    std::vector<std::string> syncArgs() { return {"sync", dir.path().string(), "--to", "postgres", url()}; }
    // A password in the URL, which trust authentication ignores: it must never reach the log.
    std::string url() { return server->url() + "&password=s3cret-Pw"; }

    std::unique_ptr<pdxtest::PostgresServer> server;
    pdxtest::TempDir dir{"sync"};
    pdxtest::TempDir scratch{"synclog"};
};

// Two processes write three tables with pdx sql while the follower is killed at random moments
// and started again, and the server is stopped once: at the end each server table equals the
// folder's, and pdx_sync counts the rows the tables hold.
TEST_F(SyncFixture, FollowsTwoWritersThroughKillsAndAServerStop) {
    makeFolder(dir.path());
    for (int i = 0; i < 120; ++i)  // more than one block, so that blocks split and merge
        ASSERT_EQ(0, pdxtest::runPdx({"sql", dir.path().string(),
                                      "INSERT INTO K VALUES (" + std::to_string(3000 + i) + ", 's', '" + memoText(i) + "')"})
                         .exitStatus);
    const std::vector<std::string> tables{"K", "C", "U"};
    SyncProcess sync(syncArgs(), scratch / "sync.log");
    sync.start();
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return allInStep(tables); })) << sync.log();

    auto writer = [&](int base, unsigned seed) {
        return pdxtest::spawn([&, base, seed] {
            std::mt19937 random(seed);
            const std::string d = dir.path().string();
            for (int i = 0; i < 400 && !fs::exists(scratch / "stop"); ++i) {
                int id = base + int(random() % 150);
                std::string n = std::to_string(id);
                std::vector<std::string> statements;
                switch (random() % 9) {
                    case 0:
                        statements = {"INSERT INTO K VALUES (" + n + ", 'k" + n + "', '" + memoText(i) + "')"};
                        break;
                    case 1:
                        statements = {"UPDATE K SET note = '" + memoText(i + 7) + "', name = 'u" + n + "' WHERE id = " + n};
                        break;
                    case 2:
                        statements = {"DELETE FROM K WHERE id = " + n};
                        break;
                    case 3:
                        statements = {"INSERT INTO C VALUES (" + n + ", " + std::to_string(i) + ", " + n + ")"};
                        break;
                    case 4:
                        statements = {"UPDATE C SET A = A + 1, B = " + std::to_string(i) + " WHERE C = " + n};
                        break;
                    case 5:
                        statements = {"DELETE FROM C WHERE C = " + n};
                        break;
                    case 6:
                        statements = {"INSERT INTO U VALUES (" + n + ", 'w" + std::to_string(base) + "')"};
                        break;
                    case 7:
                        statements = {"UPDATE U SET b = 'v" + std::to_string(i) + "' WHERE a = " + n};
                        break;
                    default:
                        statements = {"DELETE FROM U WHERE a = " + n};
                }
                for (const auto& s : statements) pdxtest::runPdx({"sql", d, s});  // a key taken is refused
            }
            return 0;
        });
    };
    pid_t one = writer(1000, 1), two = writer(2000, 2);

    // Killed at random moments, and once the server stops under the running follower.
    std::mt19937 random(7);
    bool stopped = false;
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 600));
        if (round == 3) {
            server->stop(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            server->start();
            stopped = true;
            continue;
        }
        EXPECT_EQ(-1, sync.kill(SIGKILL));
        sync.start();
    }
    EXPECT_TRUE(stopped);
    std::ofstream(scratch / "stop") << "";
    EXPECT_EQ(0, pdxtest::waitFor(one));
    EXPECT_EQ(0, pdxtest::waitFor(two));

    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return allInStep(tables); })) << sync.log();
    for (const auto& t : tables) {
        EXPECT_EQ(pdxtest::dumpRows(dir.path(), t), onServer(t)) << t;
        EXPECT_EQ(std::make_pair(count(t), count(t)), stateOf(t)) << t;
    }
    EXPECT_GT(count("K") + count("C") + count("U"), 3);

    // One more commit, with the follower idle, reaches the server within two seconds.
    ASSERT_EQ(0, pdxtest::runPdx({"sql", dir.path().string(), "INSERT INTO K VALUES (1, 'last', 'one more')"}).exitStatus);
    EXPECT_TRUE(within(std::chrono::seconds(2), [&] { return inStep("K"); })) << sync.log();

    EXPECT_EQ(0, sync.kill(SIGTERM));
    const std::string log = sync.log();
    EXPECT_THAT(log, HasSubstr("サーバーとの接続が切れました"));
    EXPECT_THAT(log, Not(HasSubstr("s3cret")));
    for (const auto& line : pdxtest::lines(log)) EXPECT_EQ(0u, line.rfind("pdx sync: ", 0)) << line;
}

// A table made, one restructured by ALTER and one dropped are made, made again and dropped on
// the server; the follower's state goes with them.
TEST_F(SyncFixture, TablesMadeAlteredAndDroppedFollow) {
    makeFolder(dir.path());
    const std::string d = dir.path().string();
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'one')"}).exitStatus);
    SyncProcess sync(syncArgs(), scratch / "sync.log");
    sync.start();
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return allInStep({"K", "C", "U"}); })) << sync.log();

    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "CREATE TABLE N (id INT PRIMARY KEY, t TEXT(5))"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO N VALUES (5, 'five')"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "ALTER TABLE U ADD COLUMN c INT"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "UPDATE U SET c = 3"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "DROP TABLE K"}).exitStatus);

    EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
        return inStep("N") && inStep("U") && psql("SELECT to_regclass('\"K\"') IS NULL").substr(0, 1) == "t";
    })) << sync.log();
    EXPECT_EQ("3", psql("SELECT c FROM \"U\"").substr(0, 1));
    EXPECT_EQ("C\nN\nU", psql("SELECT string_agg(name, E'\\n' ORDER BY name) FROM pdx_sync.tables").substr(0, 5));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pdx_sync.tables WHERE name = 'K'").substr(0, 1));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pdx_sync.blocks WHERE name = 'K'").substr(0, 1));
    EXPECT_EQ(std::make_pair(count("U"), count("U")), stateOf("U"));
}

// A damaged table is named and tried again while the others go over; once it can be read it
// follows too. With --once the pass ends with status 1.
TEST_F(SyncFixture, ATableThatCannotBeReadIsNamedAndTriedAgain) {
    makeFolder(dir.path());
    const std::string d = dir.path().string();
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'one')"}).exitStatus);
    fs::copy_file(dir / "U.DB", scratch / "U.DB");
    {
        std::fstream f(dir / "U.DB", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(6);
        f.write("\xff\xff\xff\x7f", 4);  // more records than its blocks can hold
    }
    auto once = pdxtest::runPdx({"sync", d, "--to", "postgres", url(), "--once"});
    EXPECT_EQ(1, once.exitStatus);
    EXPECT_THAT(once.err, HasSubstr("表「U」を写せません"));
    EXPECT_TRUE(inStep("K"));
    EXPECT_TRUE(inStep("C"));

    SyncProcess sync(syncArgs(), scratch / "sync.log");
    sync.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO K VALUES (9, 'nine', 'n')"}).exitStatus);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return inStep("K"); })) << sync.log();
    fs::copy_file(scratch / "U.DB", dir / "U.DB", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return inStep("U"); })) << sync.log();
    EXPECT_THAT(sync.log(), HasSubstr("表「U」を読めるようになりました"));
}

// A second pass over a folder that did not change sends nothing; one changed row is one row
// sent, whatever the size of the table, and unkeyed tables keep equal rows apart.
TEST_F(SyncFixture, OnceSendsOnlyTheBlocksThatChanged) {
    makeFolder(dir.path());
    const std::string d = dir.path().string();
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'same')"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'same')"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'same')"}).exitStatus);
    for (int i = 0; i < 300; ++i)
        pdxtest::runPdx({"sql", d, "INSERT INTO K VALUES (" + std::to_string(i) + ", 'r', '" + memoText(i) + "')"});
    auto args = syncArgs();
    args.push_back("--once");
    ASSERT_EQ(0, pdxtest::runPdx(args).exitStatus);
    EXPECT_TRUE(allInStep({"K", "C", "U"}));

    auto again = pdxtest::runPdx(args);
    EXPECT_EQ(0, again.exitStatus);
    EXPECT_THAT(again.err, Not(HasSubstr("追加")));
    EXPECT_THAT(again.err, Not(HasSubstr("全体で")));

    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "UPDATE K SET note = 'changed' WHERE id = 150"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "DELETE FROM U WHERE a = 1 AND b = 'same' AND 1 = 1"}).exitStatus);
    ASSERT_EQ(0, pdxtest::runPdx({"sql", d, "INSERT INTO U VALUES (1, 'same')"}).exitStatus);
    auto changed = pdxtest::runPdx(args);
    EXPECT_EQ(0, changed.exitStatus);
    EXPECT_THAT(changed.err, HasSubstr("表「K」: 追加 0, 変更 1, 削除 0"));
    EXPECT_TRUE(allInStep({"K", "C", "U"}));
    EXPECT_EQ("1", psql("SELECT count(*) FROM \"U\"").substr(0, 1));
}

// One follower per database: a second one is told so and changes nothing.
TEST_F(SyncFixture, ASecondFollowerOfTheDatabaseWaits) {
    makeFolder(dir.path());
    SyncProcess first(syncArgs(), scratch / "sync.log");
    first.start();
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return allInStep({"K", "C", "U"}); })) << first.log();
    auto args = syncArgs();
    args.push_back("--once");
    auto second = pdxtest::runPdx(args);
    EXPECT_EQ(1, second.exitStatus);
    EXPECT_THAT(second.err, HasSubstr("別の pdx sync がこのデータベースの写しを更新しています"));
    EXPECT_EQ(0, first.kill(SIGTERM));
    EXPECT_EQ(0, pdxtest::runPdx(args).exitStatus);
}

TEST_F(SyncFixture, CommandLineAndConfigurationMistakesAreNamed) {
    makeFolder(dir.path());
    const std::string d = dir.path().string();
    EXPECT_EQ(2, pdxtest::runPdx({"sync", d}).exitStatus);
    EXPECT_EQ(2, pdxtest::runPdx({"sync", d, "--to", "sqlite", "x.db"}).exitStatus);
    std::ofstream(scratch / "bad.conf") << "folder = " << d << "\nserver = x\n";
    auto bad = pdxtest::runPdx({"sync", "--config", (scratch / "bad.conf").string(), "--once"});
    EXPECT_EQ(1, bad.exitStatus);
    EXPECT_THAT(bad.err, HasSubstr("2 行目の \"server\" は設定の名前ではありません"));

    std::ofstream(scratch / "good.conf") << "# the demo\nfolder = " << d << "\n\nurl = " << url() << "\n";
    auto good = pdxtest::runPdx({"sync", "--config", (scratch / "good.conf").string(), "--once"});
    EXPECT_EQ(0, good.exitStatus) << good.err;
    EXPECT_TRUE(allInStep({"K", "C", "U"}));
    EXPECT_THAT(good.err, Not(HasSubstr("s3cret")));

    std::string unreachable = "postgresql:///postgres?host=" + (scratch / "none").string() + "&password=s3cret-Pw";
    auto away = pdxtest::runPdx({"sync", d, "--to", "postgres", unreachable, "--once"});
    EXPECT_EQ(1, away.exitStatus);
    EXPECT_THAT(away.err, HasSubstr("サーバーに接続できません"));
    EXPECT_THAT(away.err, Not(HasSubstr("s3cret")));
}

}  // namespace
