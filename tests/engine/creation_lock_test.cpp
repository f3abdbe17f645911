// The creation lock of a name and the scratch folders tables are built in (lock.h, rules 9 to
// 12), each rule with processes of its own; and what `pdx check` reports and clears of what
// interrupted operations left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/check/leftovers.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/scratch.h"
#include "engine/paradox/journal/lock.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdxtest::TempDir;

const std::vector<pdx::Field> kFields = {{"Id", FieldType::Long, 0}, {"Who", FieldType::Alpha, 20}};

// A child that does `hold` and then waits to be killed; returns once `hold` is done.
pid_t holding(const std::function<void()>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t child = pdxtest::spawn([&] {
        ::close(ready[0]);
        hold();
        if (::write(ready[1], "x", 1) != 1) return 1;
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok) throw std::runtime_error("the child did not get there");
    return child;
}

void killChild(pid_t child) {
    ::kill(child, SIGKILL);
    pdxtest::waitFor(child);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

struct ShortLockTimeout : pdx::EngineContext {
    ShortLockTimeout() { lockTimeout = std::chrono::milliseconds(200); }
};

// Rules 9 and 10: while another process holds the name, a creator is told the name is in use
// and writes nothing; the lock file a killed holder left is taken over, and gone after.
TEST(CreationLock, KeepsACreatorOutWhileHeldAndIsTakenOverAfterAKill) {
    TempDir dir("creation");
    ShortLockTimeout context;
    const pid_t child = holding([&] { new pdx::CreationLock(dir.path(), "Orders", context); });
    const auto before = pdxtest::snapshotFolder(dir.path());
    std::string error;
    try {
        pdx::createTable(dir / "orders.db", kFields, {}, context);
    } catch (const pdx::BusyError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("テーブル「orders」はほかのプログラムが作成中か削除中です"), std::string::npos) << error;
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    killChild(child);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{".pdx-create-ORDERS"});
    pdx::createTable(dir / "orders.db", kFields, {});
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"orders.db"});
}

// Rule 10: a name that has a table, in any case, is refused with TableExistsError; and the
// leftovers of a dropped table of the name (companions, our unheld NAME.LCK) are cleared.
TEST(CreationLock, ACreatorFindsTheTableOrClearsWhatADropLeft) {
    TempDir dir("creation");
    pdx::createTable(dir / "Orders.DB", kFields, {});
    EXPECT_THROW(pdx::createTable(dir / "ORDERS.DB", kFields, {}), pdx::TableExistsError);
    fs::remove(dir / "Orders.DB");
    pdxtest::writeFile(dir / "Orders.PX", "index of a dropped table");
    pdxtest::writeFile(dir / "orders.lck", "");
    pdx::createTable(dir / "ORDERS.DB", kFields, {});
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"ORDERS.DB"});
}

// Rules 11 and 12: every maker has a folder of its own; a live maker's folder is never taken
// for a leftover, a dead maker's is, and goes with the next folder of the name.
TEST(ScratchFolders, EachMakerHasItsOwnAndOnlyADeadOnesIsCleared) {
    TempDir dir("scratch");
    fs::path childs;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = pdxtest::spawn([&] {
        pdx::ScratchFolder mine(dir.path(), pdx::ScratchFolder::Kind::NewTable, "n", pdx::defaultContext());
        pdxtest::writeFile(mine.path() / "n.DB", "being filled");
        const std::string p = mine.path().string();
        if (::write(ready[1], p.data(), p.size()) != ssize_t(p.size())) return 1;
        ::close(ready[1]);
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char buffer[4096];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    ::close(ready[0]);
    ASSERT_GT(n, 0);
    childs = std::string(buffer, size_t(n));
    {
        pdx::ScratchFolder mine(dir.path(), pdx::ScratchFolder::Kind::NewTable, "N", pdx::defaultContext());
        EXPECT_NE(mine.path(), childs);
        EXPECT_TRUE(fs::exists(childs / "n.DB")) << "a live maker's folder was cleared";
        EXPECT_TRUE(pdx::findLeftovers(dir.path()).empty());
        killChild(child);
        EXPECT_EQ(pdx::deadScratchFolders(dir.path()), std::vector<fs::path>{childs});
        pdx::ScratchFolder another(dir.path(), pdx::ScratchFolder::Kind::Rewrite, "n", pdx::defaultContext());
        EXPECT_FALSE(fs::exists(childs)) << "a dead maker's folder stays";
        EXPECT_TRUE(fs::exists(mine.path()));
    }
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
}

// What interrupted operations leave: each kind is reported; --repair clears what is ours and
// holds no data, and never touches a table, a file that may hold data, or a lock file of the
// original platform (one with entries, or one that is held).
TEST(Leftovers, ReportedAndThoseOfOursWithoutDataCleared) {
    TempDir dir("leftovers");
    pdx::CreateOptions keyed;
    keyed.keyFieldCount = 1;
    pdx::createTable(dir / "T.DB", kFields, keyed);
    struct Case {
        const char* file;  // made in the folder ("/" ending: a folder)
        const char* bytes;
        bool listed, cleared;
    } cases[] = {
        {"B.PX", "x", true, true},
        {"b.X02", "x", true, true},
        {"C.MB", "blobs", true, false},
        {"D.VAL", "rules", true, false},
        {"E.LCK", "", true, true},
        {"N.DB-journal", "", true, true},
        {".pdx-create-Q", "", true, true},
        {".pdx-new-S.1-0123abcd/", "", true, true},
        {".pdx-new-s.2-89abcdef/", "", true, true},
        {".pdx-rewrite-T/", "", true, true},
        {"PDOXUSRS.LCK", "", false, false},
        {"PARADOX.LCK", "entries", false, false},
        {"F.LCK", "an entry", false, false},
        {"G.LCK", "", false, false},  // held by a live program
    };
    for (const auto& c : cases) {
        const std::string f = c.file;
        if (f.back() == '/') {
            fs::create_directory(dir / f.substr(0, f.size() - 1));
            pdxtest::writeFile(dir / f.substr(0, f.size() - 1) / "S.DB", "half");
        } else {
            pdxtest::writeFile(dir / f, c.bytes);
        }
    }
    const pid_t holder = holding([&] {
        const int fd = ::open((dir / "G.LCK").c_str(), O_RDWR);
        pdx::tryLockWhole(fd, dir / "G.LCK");
    });
    auto path = [&](const Case& c) {
        std::string f = c.file;
        if (f.back() == '/') f.pop_back();
        return dir / f;
    };
    const auto found = pdx::findLeftovers(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool listed = std::any_of(found.begin(), found.end(), [&](const auto& l) { return l.path == path(c); });
        EXPECT_EQ(listed, c.listed);
    }
    const auto cleared = pdx::clearLeftoverFiles(dir.path(), found);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(!fs::exists(path(c)), c.cleared);
        const bool said = std::any_of(cleared.begin(), cleared.end(), [&](const auto& l) { return l.path == path(c); });
        EXPECT_EQ(said, c.cleared);
    }
    EXPECT_TRUE(fs::exists(dir / "T.DB") && fs::exists(dir / "T.PX"));
    killChild(holder);

    // The command line: a finding a line, exit 1 while any is left; --repair clears and says so.
    const auto check = pdxtest::runPdx({"check", dir.path().string()});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_NE(check.out.find((dir / "C.MB").string() + ": テーブル C.DB のないファイルです"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("うち 3 件は中断された操作が残したものです"), std::string::npos) << check.out;
    fs::remove(dir / "C.MB");
    fs::remove(dir / "D.VAL");
    fs::create_directory(dir / ".pdx-rewrite-T.7-00ff00ff");
    const auto repair = pdxtest::runPdx({"check", dir.path().string(), "--repair"});
    EXPECT_NE(repair.out.find("削除しました: " + (dir / ".pdx-rewrite-T.7-00ff00ff").string()), std::string::npos)
        << repair.out;
    EXPECT_EQ(repair.exitStatus, 0) << repair.out << repair.err;
    EXPECT_EQ(pdxtest::runPdx({"check", dir.path().string()}).exitStatus, 0);
}

}  // namespace
