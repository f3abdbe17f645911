// Paradox's own lock files beside our tables. While one of them is in the folder, writing is
// refused with a message that names it, and it is kept as it was; reading goes on. Our own
// NAME.LCK lives exactly as long as a writer, keeps what another program wrote into it, and a
// writer of ours that died does not leave the table locked.
//
// The files of the original platform here are made by hand: their entries' layout is not
// published, so their bytes only have to be something that is not empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/draft.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/writer.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdxtest::TempDir;

// The context of these tests: a lock or a lock file is waited for 200 ms, not 3 s.
const pdx::EngineContext& shortWait() {
    static const pdx::EngineContext* context = [] {
        auto* c = new pdx::EngineContext;
        c->lockTimeout = std::chrono::milliseconds(200);
        return c;
    }();
    return *context;
}

fs::path makeTable(const fs::path& dir, const std::string& file, const pdx::EngineContext& context = shortWait()) {
    const fs::path db = dir / file;
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    pdx::createTable(db, {{"Id", FieldType::Long, 0}, {"Who", FieldType::Alpha, 20}}, o, context);
    return db;
}

void insert(const fs::path& db, int64_t id) {
    pdx::TableWriter w(db, shortWait());
    w.insert({id, std::string("someone")});
    w.commit();
}

// Something in the place of a program's entries: a drive path to a network control file.
const std::string kEntries = std::string("\x02\x00\x01\x00", 4) + "P:\\PDOXNET\\PDOXUSRS.NET" + std::string(9, '\0');

// An OFD write lock on the whole of a file, as a program that keeps it open and locked holds.
class HeldFile {
public:
    explicit HeldFile(const fs::path& p) : fd_(::open(p.c_str(), O_RDWR)) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &fl), 0) << std::strerror(errno);
    }
    ~HeldFile() { ::close(fd_); }

private:
    int fd_;
};

class ShortLockTimeout : public ::testing::Test {};

struct ForeignCase {
    const char* what;
    const char* table;  // the .DB's name
    const char* file;   // the file of the original platform
    const char* kind;   // how the message calls it
};

class ForeignLockFiles : public ShortLockTimeout, public ::testing::WithParamInterface<ForeignCase> {};

// Left by a program that stopped a day ago or by one running now: the two cannot be told apart,
// so the file stays, and writing waits for the user to find out.
TEST_P(ForeignLockFiles, KeepTheTableFromBeingWrittenAndAreKept) {
    const auto& c = GetParam();
    TempDir dir("lckforeign");
    const fs::path db = makeTable(dir.path(), c.table);
    insert(db, 1);
    const fs::path foreign = dir / c.file;
    pdxtest::writeFile(foreign, kEntries);
    fs::last_write_time(foreign, fs::file_time_type::clock::now() - std::chrono::hours(24));
    const auto before = pdxtest::snapshotFolder(dir.path());

    try {
        insert(db, 2);
        ADD_FAILURE() << "the table was written";
    } catch (const pdx::BusyError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(foreign.string()), std::string::npos) << m;
        EXPECT_NE(m.find(c.kind), std::string::npos) << m;
        EXPECT_NE(m.find("異常終了"), std::string::npos) << m;
    }
    EXPECT_THROW(pdx::dropTable(db, shortWait()), pdx::BusyError);
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 1u) << "reading stopped";
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});

    fs::remove(foreign);  // what the user does once no program of that platform runs
    insert(db, 2);
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 2u);
    EXPECT_FALSE(fs::exists(pdx::tableLockFileFor(db)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignLockFiles,
    ::testing::Values(ForeignCase{"NetFile", "T.DB", "PDOXUSRS.NET", "ネットワーク制御ファイル"},
                      ForeignCase{"OldNetFile", "T.DB", "PARADOX.NET", "ネットワーク制御ファイル"},
                      ForeignCase{"FolderLock", "T.DB", "PDOXUSRS.LCK", "ロックファイル"},
                      ForeignCase{"FolderLockInLowerCase", "T.DB", "pdoxusrs.lck", "ロックファイル"},
                      ForeignCase{"OldProtocolLock", "T.DB", "PARADOX.LCK", "ロックファイル"},
                      ForeignCase{"TableLock", "T.DB", "T.LCK", "ロックファイル"},
                      ForeignCase{"TableLockInAnotherCase", "Orders.db", "ORDERS.LCK", "ロックファイル"},
                      ForeignCase{"UpperCaseLockOfALowerCaseTable", "t.db", "T.LCK", "ロックファイル"}),
    [](const auto& info) { return std::string(info.param.what); });

class LockFiles : public ShortLockTimeout {};

TEST_F(LockFiles, AnotherTablesLockFileDoesNotKeepATableFromBeingWritten) {
    TempDir dir("lckother");
    const fs::path db = makeTable(dir.path(), "T.DB");
    makeTable(dir.path(), "U.DB");
    pdxtest::writeFile(dir / "U.LCK", kEntries);
    pdxtest::writeFile(dir / "TU.LCK", kEntries);
    insert(db, 1);
    EXPECT_EQ(pdxtest::readFile(dir / "U.LCK"), kEntries);
    EXPECT_FALSE(fs::exists(dir / "T.LCK"));
}

// Held (an operating system lock on it) means certainly in use; an empty file held is a writer's
// of ours in another process, and is not taken for a leftover either.
TEST_F(LockFiles, AFileAnotherProgramHoldsLockedIsInUse) {
    for (const std::string& bytes : {kEntries, std::string()}) {
        SCOPED_TRACE(bytes.empty() ? "empty" : "with entries");
        TempDir dir("lckheld");
        const fs::path db = makeTable(dir.path(), "T.DB");
        pdxtest::writeFile(dir / "T.LCK", bytes);
        {
            HeldFile held(dir / "T.LCK");
            try {
                insert(db, 1);
                ADD_FAILURE() << "the table was written";
            } catch (const pdx::BusyError& e) {
                EXPECT_NE(std::string(e.what()).find("ロックしています"), std::string::npos) << e.what();
            }
            EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 0u);
            ASSERT_TRUE(fs::exists(dir / "T.LCK")) << "a held file was removed";
            EXPECT_EQ(pdxtest::readFile(dir / "T.LCK"), bytes);
        }
    }
}

// While a writer lives, the table's NAME.LCK is there, empty and held; then it is gone.
TEST_F(LockFiles, OurLockFileLivesAsLongAsTheWriter) {
    for (const char* file : {"T.DB", "lower.db"}) {
        SCOPED_TRACE(file);
        TempDir dir("lckours");
        const fs::path db = makeTable(dir.path(), file);
        const fs::path ours = pdx::tableLockFileFor(db);
        EXPECT_EQ(ours.extension(), fs::path(file).extension() == ".db" ? ".lck" : ".LCK");
        {
            pdx::TableWriter w(db, shortWait());
            ASSERT_TRUE(fs::exists(ours));
            EXPECT_EQ(fs::file_size(ours), 0u);
            const int fd = ::open(ours.c_str(), O_RDONLY);
            EXPECT_TRUE(pdx::lockedByOther(fd));
            ::close(fd);
            EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 0u);  // a reader beside it leaves it alone
            EXPECT_TRUE(fs::exists(ours));
            w.insert({int64_t(1), std::string("x")});
            w.commit();
            EXPECT_TRUE(fs::exists(ours));
        }
        EXPECT_FALSE(fs::exists(ours));
        EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 1u);
    }
}

// A program that comes while a writer gathers its change keeps the commit out: nothing is
// written (the change is rolled back), and made again it commits once the program has gone.
TEST_F(LockFiles, AProgramThatComesDuringAChangeKeepsItsCommitOut) {
    TempDir dir("lcklate");
    const fs::path db = makeTable(dir.path(), "T.DB");
    insert(db, 1);
    pdx::TableWriter w(db, shortWait());
    w.insert({int64_t(2), std::string("late")});
    pdxtest::writeFile(dir / "PDOXUSRS.LCK", kEntries);
    const auto before = pdxtest::snapshotFolder(dir.path());
    EXPECT_THROW(w.commit(), pdx::BusyError);
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 1u);
    fs::remove(dir / "PDOXUSRS.LCK");
    w.insert({int64_t(2), std::string("late")});
    w.commit();
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 2u);
}

// A table whose NAME.LCK would be a folder's lock file gets none: it is written without one.
TEST_F(LockFiles, ATableNamedLikeAFolderLockFileGetsNone) {
    TempDir dir("lckname");
    const fs::path db = makeTable(dir.path(), "PARADOX.DB");
    {
        pdx::TableWriter w(db, shortWait());
        EXPECT_FALSE(fs::exists(dir / "PARADOX.LCK"));
        w.insert({int64_t(1), std::string("x")});
        w.commit();
    }
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 1u);
}

// Another program that put an entry into our file, or put a file of its own in its place, keeps it.
TEST_F(LockFiles, WhatAnotherProgramPutInOurPlaceIsKept) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "a file of its own" : "an entry in ours");
        TempDir dir("lckkept");
        const fs::path db = makeTable(dir.path(), "T.DB");
        {
            pdx::TableWriter w(db, shortWait());
            if (replaced) fs::remove(dir / "T.LCK");
            pdxtest::writeFile(dir / "T.LCK", kEntries);
        }
        ASSERT_TRUE(fs::exists(dir / "T.LCK"));
        EXPECT_EQ(pdxtest::readFile(dir / "T.LCK"), kEntries);
        EXPECT_THROW(insert(db, 1), pdx::BusyError);
    }
}

// A writer of ours killed while it writes leaves its empty NAME.LCK, unheld: the next reader or
// writer removes it, and the next writer writes (also one given the table's bare name).
TEST_F(LockFiles, AWriterOfOursThatDiedLeavesNothingInTheWay) {
    const fs::path cwd = fs::current_path();
    for (const char* then : {"a reader", "a writer", "a writer in the folder"}) {
        SCOPED_TRACE(std::string("then ") + then);
        const bool thenAWriter = std::strcmp(then, "a reader") != 0;
        TempDir dir("lckdied");
        const fs::path db = makeTable(dir.path(), "T.DB");
        insert(db, 1);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            pdx::TableWriter w(db, shortWait());
            w.insert({int64_t(2), std::string("never")});
            if (::write(fds[1], "x", 1) != 1) _exit(3);
            pause();
            _exit(0);
        }
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fds[0]);
        ::close(fds[1]);
        ASSERT_TRUE(fs::exists(dir / "T.LCK"));
        ASSERT_EQ(fs::file_size(dir / "T.LCK"), 0u);

        if (thenAWriter) {
            const bool bare = std::strcmp(then, "a writer in the folder") == 0;
            if (bare) fs::current_path(dir.path());
            insert(bare ? fs::path("T.DB") : db, 3);
            fs::current_path(cwd);
            EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 2u);
        } else {
            EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 1u);
        }
        EXPECT_FALSE(fs::exists(dir / "T.LCK"));
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    }
}

// A new table, made in place (CREATE TABLE) or moved in whole (SELECT ... INTO), is not made
// while the folder's files or a lock file of its name are there.
TEST_F(LockFiles, NoTableIsMadeBesideThem) {
    for (const char* file : {"PDOXUSRS.LCK", "PDOXUSRS.NET", "N.LCK"}) {
        for (bool drafted : {false, true}) {
            SCOPED_TRACE(std::string(file) + (drafted ? ", moved in" : ", made in place"));
            TempDir dir("lckcreate");
            pdxtest::writeFile(dir / file, kEntries);
            const auto before = pdxtest::snapshotFolder(dir.path());
            try {
                if (drafted) {
                    pdx::TableDraft draft(dir.path(), "N", shortWait());
                    makeTable(draft.db().parent_path(), "N.DB");
                    draft.install();
                } else {
                    makeTable(dir.path(), "N.DB");
                }
                ADD_FAILURE() << "the table was made";
            } catch (const pdx::BusyError& e) {
                EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            }
            EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        }
    }
}

// A new table has no .DB to lock until its commit makes one; while its maker lives, the journal
// is held and no one plays it back, and the half-made table is in use rather than damaged.
TEST_F(LockFiles, ANewTablesJournalIsNotPlayedBackWhileItsMakerLives) {
    TempDir dir("lcknew");
    const fs::path db = dir / "N.DB";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        bool journaled = false, told = false;
        pdx::EngineContext context;
        context.lockTimeout = shortWait().lockTimeout;
        context.writeHook = [&](const char* what) {
            if (std::strcmp(what, "sync folder") == 0) journaled = true;
            if (journaled && !told && std::strcmp(what, "write") == 0) {
                told = true;
                if (::write(fds[1], "x", 1) != 1) _exit(3);
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
            }
        };
        try {
            makeTable(dir.path(), "N.DB", context);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ASSERT_TRUE(fs::exists(pdx::journalPathFor(db)));
    EXPECT_TRUE(pdx::journalInUse(db));
    if (fs::exists(db)) {
        EXPECT_THROW(pdxtest::readRecords(db, shortWait()), pdx::BusyError);
    } else {
        EXPECT_THROW(pdx::recoverJournal(db, shortWait()), pdx::BusyError);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(db)));
    EXPECT_EQ(pdxtest::readRecords(db, shortWait()).size(), 0u);
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
}

}  // namespace
