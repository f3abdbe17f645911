// The journal of a transaction: what is left behind at each point of a commit, and what
// playing it back makes of the files.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/paradox/file.h"
#include "engine/paradox/transaction.h"
#include "support/temp_dir.h"

namespace {

using pdxtest::readFile;
using pdxtest::TempDir;
using pdxtest::writeFile;

struct StopAt {
    int call;
    int seen = 0;
    void operator()(const char*) {
        if (++seen == call) throw pdx::IoError("injected failure");
    }
};

// A change of two files that grows one, shrinks the other and creates a third.
void change(const std::filesystem::path& dir) {
    pdx::Transaction tx(dir / "T.DB");
    int db = tx.addFile(dir / "T.DB");
    int px = tx.addFile(dir / "T.PX");
    int mb = tx.addFile(dir / "T.MB", true);
    tx.write(db, 1000, std::string(3000, 'b'));
    tx.write(px, 10, "changed");
    tx.truncate(px, 600);
    tx.write(mb, 0, std::string(4096, 'm'));
    tx.commit();
}

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "T.DB", std::string(2048, 'a'));
        writeFile(dir / "T.PX", std::string(1500, 'p'));
    }
    void TearDown() override {
        pdx::setWriteHook(nullptr);
        pdx::setRecoveryNotice(nullptr);
    }
    bool asBefore() const {
        return readFile(dir / "T.DB") == std::string(2048, 'a') && readFile(dir / "T.PX") == std::string(1500, 'p') &&
               !std::filesystem::exists(dir / "T.MB");
    }
    bool asAfter() const {
        std::string px = std::string(600, 'p').replace(10, 7, "changed");
        return readFile(dir / "T.DB") == std::string(1000, 'a') + std::string(3000, 'b') &&
               readFile(dir / "T.PX") == px && readFile(dir / "T.MB") == std::string(4096, 'm');
    }
    TempDir dir{"tx"};
};

TEST_F(TransactionTest, CommitWritesEverythingAndRemovesTheJournal) {
    change(dir.path());
    EXPECT_TRUE(asAfter());
    EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
    EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB"));
}

TEST_F(TransactionTest, RollbackDropsThePendingChanges) {
    pdx::Transaction tx(dir / "T.DB");
    int db = tx.addFile(dir / "T.DB");
    tx.write(db, 0, "xyz");
    EXPECT_EQ(tx.read(db, 0, 3), "xyz");
    tx.rollback();
    EXPECT_EQ(tx.read(db, 0, 3), "aaa");
    tx.commit();
    EXPECT_TRUE(asBefore());
}

TEST_F(TransactionTest, WritingWhatIsThereAlreadyChangesNothing) {
    pdx::Transaction tx(dir / "T.DB");
    int db = tx.addFile(dir / "T.DB");
    tx.write(db, 100, std::string(500, 'a'));
    EXPECT_FALSE(tx.pending());
}

TEST_F(TransactionTest, ReadsPastThePendingEndAreRefused) {
    pdx::Transaction tx(dir / "T.DB");
    int db = tx.addFile(dir / "T.DB");
    tx.truncate(db, 100);
    EXPECT_THROW(tx.read(db, 90, 20), pdx::FormatError);
    tx.write(db, 200, "z");  // grows again: the gap reads as zeros, not as the old bytes
    EXPECT_EQ(tx.read(db, 100, 100), std::string(100, '\0'));
}

// Every write, sync and removal of a commit in turn fails; afterwards the files are as before
// or as after, once the journal has been played back.
TEST_F(TransactionTest, AFailureAtAnyPointLeavesBeforeOrAfter) {
    int calls = 0;
    pdx::setWriteHook([&](const char*) { ++calls; });
    change(dir.path());
    pdx::setWriteHook(nullptr);
    ASSERT_GT(calls, 5);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        pdx::setWriteHook(StopAt{k});
        EXPECT_THROW(change(dir.path()), pdx::IoError);
        pdx::setWriteHook(nullptr);
        pdx::recoverJournal(dir / "T.DB");
        EXPECT_TRUE(asBefore() || asAfter());
        EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
    }
}

// A crash leaves the journal behind: a complete one is played back, a torn one (the crash
// came while it was written, before any file changed) is only removed.
TEST_F(TransactionTest, AJournalLeftByACrashIsPlayedBackOnce) {
    int calls = 0;
    pdx::setWriteHook([&](const char*) { ++calls; });
    change(dir.path());
    pdx::setWriteHook(nullptr);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("crash before call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        std::string journal;
        int seen = 0;
        // Keep a copy of the journal as the crash finds it, and stop the commit there.
        pdx::setWriteHook([&](const char*) {
            if (++seen != k) return;
            auto j = pdx::journalPathFor(dir / "T.DB");
            if (std::filesystem::exists(j)) journal = readFile(j);
            throw pdx::IoError("crash");
        });
        try {
            change(dir.path());
        } catch (const pdx::IoError&) {}
        pdx::setWriteHook(nullptr);
        // The failed commit rolled back by itself; put back what a crash would have left.
        if (!journal.empty()) {
            writeFile(pdx::journalPathFor(dir / "T.DB"), journal);
            writeFile(dir / "T.DB", std::string(1000, 'a') + std::string(3000, 'b'));
        }
        pdx::recoverJournal(dir / "T.DB");
        EXPECT_TRUE(asBefore() || asAfter());
        EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB"));
    }
}

// A commit that fails puts its own journal back and says nothing of an interrupted change (its
// caller reports the failure); a journal someone else left is announced once, naming the table.
TEST_F(TransactionTest, OnlyAJournalLeftBehindIsAnnouncedAsRolledBack) {
    std::vector<std::string> notices;
    pdx::setRecoveryNotice([&](const std::string& m) { notices.push_back(m); });
    int calls = 0;
    pdx::setWriteHook([&](const char*) { ++calls; });
    change(dir.path());
    pdx::setWriteHook(nullptr);
    std::string journal;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        pdx::setWriteHook([&, seen = 0](const char*) mutable {
            if (++seen != k) return;
            auto j = pdx::journalPathFor(dir / "T.DB");
            if (std::filesystem::exists(j) && journal.empty()) journal = readFile(j);
            throw pdx::IoError("injected failure");
        });
        EXPECT_THROW(change(dir.path()), pdx::IoError);
        pdx::setWriteHook(nullptr);
        EXPECT_TRUE(notices.empty()) << notices.front();
    }
    ASSERT_FALSE(journal.empty());
    writeFile(pdx::journalPathFor(dir / "T.DB"), journal);
    EXPECT_TRUE(pdx::recoverJournal(dir / "T.DB"));
    pdx::setRecoveryNotice(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("T.DB"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("元に戻しました"), std::string::npos) << notices[0];
}

TEST_F(TransactionTest, ATornJournalIsRemovedAndTheFilesStayAsTheyAre) {
    change(dir.path());
    writeFile(pdx::journalPathFor(dir / "T.DB"), "PDXJRNL1 torn");
    EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB"));
    EXPECT_TRUE(asAfter());
    EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
}

}  // namespace
