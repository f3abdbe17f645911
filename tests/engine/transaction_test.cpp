// The journal of a transaction: what is left behind at each point of a commit, and what
// playing it back makes of the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "engine/error.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/transaction.h"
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
void change(const std::filesystem::path& dir, const pdx::EngineContext& context) {
    pdx::Transaction tx(dir / "T.DB", context);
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
    bool asBefore() const {
        return readFile(dir / "T.DB") == std::string(2048, 'a') && readFile(dir / "T.PX") == std::string(1500, 'p') &&
               !std::filesystem::exists(dir / "T.MB");
    }
    bool asAfter() const {
        std::string px = std::string(600, 'p').replace(10, 7, "changed");
        return readFile(dir / "T.DB") == std::string(1000, 'a') + std::string(3000, 'b') &&
               readFile(dir / "T.PX") == px && readFile(dir / "T.MB") == std::string(4096, 'm');
    }
    pdx::EngineContext context;
    TempDir dir{"tx"};
};

TEST_F(TransactionTest, CommitWritesEverythingAndRemovesTheJournal) {
    change(dir.path(), context);
    EXPECT_TRUE(asAfter());
    EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
    EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB", context));
}

TEST_F(TransactionTest, RollbackDropsThePendingChanges) {
    pdx::Transaction tx(dir / "T.DB", context);
    int db = tx.addFile(dir / "T.DB");
    tx.write(db, 0, "xyz");
    EXPECT_EQ(tx.read(db, 0, 3), "xyz");
    tx.rollback();
    EXPECT_EQ(tx.read(db, 0, 3), "aaa");
    tx.commit();
    EXPECT_TRUE(asBefore());
}

TEST_F(TransactionTest, WritingWhatIsThereAlreadyChangesNothing) {
    pdx::Transaction tx(dir / "T.DB", context);
    int db = tx.addFile(dir / "T.DB");
    tx.write(db, 100, std::string(500, 'a'));
    EXPECT_FALSE(tx.pending());
}

TEST_F(TransactionTest, ReadsPastThePendingEndAreRefused) {
    pdx::Transaction tx(dir / "T.DB", context);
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
    context.writeHook = [&](const char*) { ++calls; };
    change(dir.path(), context);
    context.writeHook = nullptr;
    ASSERT_GT(calls, 5);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        context.writeHook = StopAt{k};
        EXPECT_THROW(change(dir.path(), context), pdx::IoError);
        context.writeHook = nullptr;
        pdx::recoverJournal(dir / "T.DB", context);
        EXPECT_TRUE(asBefore() || asAfter());
        EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
    }
}

// A crash leaves the journal behind: a complete one is played back, a torn one (the crash
// came while it was written, before any file changed) is only removed.
TEST_F(TransactionTest, AJournalLeftByACrashIsPlayedBackOnce) {
    int calls = 0;
    context.writeHook = [&](const char*) { ++calls; };
    change(dir.path(), context);
    context.writeHook = nullptr;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("crash before call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        std::string journal;
        int seen = 0;
        // Keep a copy of the journal as the crash finds it, and stop the commit there.
        context.writeHook = [&](const char*) {
            if (++seen != k) return;
            auto j = pdx::journalPathFor(dir / "T.DB");
            if (std::filesystem::exists(j)) journal = readFile(j);
            throw pdx::IoError("crash");
        };
        try {
            change(dir.path(), context);
        } catch (const pdx::IoError&) {}
        context.writeHook = nullptr;
        // The failed commit rolled back by itself; put back what a crash would have left.
        if (!journal.empty()) {
            writeFile(pdx::journalPathFor(dir / "T.DB"), journal);
            writeFile(dir / "T.DB", std::string(1000, 'a') + std::string(3000, 'b'));
        }
        pdx::recoverJournal(dir / "T.DB", context);
        EXPECT_TRUE(asBefore() || asAfter());
        EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB", context));
    }
}

// A commit that fails puts its own journal back and says nothing of an interrupted change (its
// caller reports the failure); a journal someone else left is announced once, naming the table.
TEST_F(TransactionTest, OnlyAJournalLeftBehindIsAnnouncedAsRolledBack) {
    std::vector<std::string> notices;
    context.recoveryNotice = [&](const std::string& m) { notices.push_back(m); };
    int calls = 0;
    context.writeHook = [&](const char*) { ++calls; };
    change(dir.path(), context);
    context.writeHook = nullptr;
    std::string journal;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("failing call " + std::to_string(k));
        std::filesystem::remove(dir / "T.MB");
        SetUp();
        context.writeHook = [&, seen = 0](const char*) mutable {
            if (++seen != k) return;
            auto j = pdx::journalPathFor(dir / "T.DB");
            if (std::filesystem::exists(j) && journal.empty()) journal = readFile(j);
            throw pdx::IoError("injected failure");
        };
        EXPECT_THROW(change(dir.path(), context), pdx::IoError);
        context.writeHook = nullptr;
        EXPECT_TRUE(notices.empty()) << notices.front();
    }
    ASSERT_FALSE(journal.empty());
    writeFile(pdx::journalPathFor(dir / "T.DB"), journal);
    EXPECT_TRUE(pdx::recoverJournal(dir / "T.DB", context));
    context.recoveryNotice = nullptr;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("T.DB"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("元に戻しました"), std::string::npos) << notices[0];
}

TEST_F(TransactionTest, ATornJournalIsRemovedAndTheFilesStayAsTheyAre) {
    change(dir.path(), context);
    writeFile(pdx::journalPathFor(dir / "T.DB"), "PDXJRNL1 torn");
    EXPECT_FALSE(pdx::recoverJournal(dir / "T.DB", context));
    EXPECT_TRUE(asAfter());
    EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
}

// A change of a table with as many secondary indexes as a table may have (127, each an .Xnn and
// a .Ynn) puts all of its files in one journal, and a crash after the journal is written leaves
// one that plays back, not one taken for damaged.
TEST_F(TransactionTest, AJournalOverEveryFileOfATableWithAllItsIndexesPlaysBack) {
    std::vector<std::string> names = {"T.DB", "T.PX", "T.MB"};
    for (int i = 1; i <= 127; ++i) {
        char ext[8];
        std::snprintf(ext, sizeof ext, "%02X", i);
        names.push_back(std::string("T.X") + ext);
        names.push_back(std::string("T.Y") + ext);
    }
    for (size_t i = 2; i < names.size(); ++i) writeFile(dir / names[i], std::string(100, 'i'));
    std::string journal;
    context.writeHook = [&](const char*) {
        auto j = pdx::journalPathFor(dir / "T.DB");
        if (std::filesystem::exists(j)) journal = readFile(j);
    };
    {
        pdx::Transaction tx(dir / "T.DB", context);
        for (const auto& name : names) tx.write(tx.addFile(dir / name), 5, "changed");
        tx.commit();
    }
    context.writeHook = nullptr;
    ASSERT_FALSE(journal.empty());
    // What a crash after the first in-place writes would have left.
    writeFile(pdx::journalPathFor(dir / "T.DB"), journal);
    EXPECT_TRUE(pdx::recoverJournal(dir / "T.DB", context));
    EXPECT_EQ(std::string(2048, 'a'), readFile(dir / "T.DB"));
    EXPECT_EQ(std::string(1500, 'p'), readFile(dir / "T.PX"));
    for (size_t i = 2; i < names.size(); ++i) EXPECT_EQ(std::string(100, 'i'), readFile(dir / names[i])) << names[i];
}

// A journal larger than the chunks playback reads it in restores every byte; one cut short
// anywhere is only removed.
TEST_F(TransactionTest, ALargeJournalIsPlayedBackInChunks) {
    const std::string original(3'500'000, 'a');
    writeFile(dir / "T.DB", original);
    std::string journal;
    bool journalDone = false;
    context.writeHook = [&](const char* what) {
        if (std::string(what) == "sync folder") journalDone = true;
        if (journalDone && std::string(what) == "write" && journal.empty()) {
            journal = readFile(pdx::journalPathFor(dir / "T.DB"));
            throw pdx::IoError("crash");
        }
    };
    try {
        pdx::Transaction tx(dir / "T.DB", context);
        int db = tx.addFile(dir / "T.DB");
        tx.write(db, 0, std::string(original.size(), 'b'));
        tx.write(db, original.size(), "grown");
        tx.commit();
    } catch (const pdx::IoError&) {}
    context.writeHook = nullptr;
    ASSERT_GT(journal.size(), original.size());
    for (size_t cut : {journal.size(), journal.size() - 1, journal.size() / 2, size_t(100)}) {
        SCOPED_TRACE(cut);
        // What a crash in the middle of the in-place writes leaves.
        writeFile(dir / "T.DB", std::string(2'000'000, 'b') + original.substr(2'000'000) + "grown");
        writeFile(pdx::journalPathFor(dir / "T.DB"), journal.substr(0, cut));
        pdx::recoverJournal(dir / "T.DB", context);
        EXPECT_FALSE(std::filesystem::exists(pdx::journalPathFor(dir / "T.DB")));
        const std::string now = readFile(dir / "T.DB");
        if (cut == journal.size())
            EXPECT_TRUE(now == original);
        else
            EXPECT_EQ(now.size(), original.size() + 5);  // a torn journal changes nothing
    }
}

// Random writes, truncations and reads of two files, checked against plain strings, with the
// changed pages held in memory or mostly in the scratch file.
class SpilledTransaction : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override { context.memoryBudget = GetParam(); }
    // Applies `steps` random changes to the files and to `model`, checking each read.
    void change(pdx::Transaction& tx, const std::vector<int>& files, std::vector<std::string>& model, int steps) {
        std::mt19937 rng{unsigned(steps)};
        for (int i = 0; i < steps; ++i) {
            const size_t f = rng() % files.size();
            std::string& m = model[f];
            const size_t at = rng() % (m.size() + 3000);
            const int what = int(rng() % 10);
            if (what == 0) {
                size_t size = rng() % (m.size() + 1);
                tx.truncate(files[f], size);
                m.resize(size);
            } else if (what < 4 && !m.empty()) {
                size_t from = rng() % m.size(), len = rng() % (m.size() - from + 1);
                ASSERT_TRUE(tx.read(files[f], from, len) == m.substr(from, len)) << "step " << i;
            } else {
                std::string bytes(rng() % 2000 + 1, char('A' + rng() % 26));
                tx.write(files[f], at, bytes);
                if (m.size() < at + bytes.size()) m.resize(at + bytes.size(), '\0');
                m.replace(at, bytes.size(), bytes);
            }
        }
    }
    std::vector<std::filesystem::path> folderContents() const {
        std::vector<std::filesystem::path> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    pdx::EngineContext context;
    TempDir dir{"spill"};
};

TEST_P(SpilledTransaction, CommitAndRollbackAgreeWithPlainStrings) {
    std::vector<std::string> model = {std::string(70000, 'a'), std::string(9000, 'p')};
    writeFile(dir / "T.DB", model[0]);
    writeFile(dir / "T.PX", model[1]);
    const auto before = folderContents();
    const std::vector<std::string> original = model;
    {
        pdx::Transaction tx(dir / "T.DB", context);
        std::vector<int> files = {tx.addFile(dir / "T.DB"), tx.addFile(dir / "T.PX")};
        change(tx, files, model, 400);
        tx.rollback();
        EXPECT_TRUE(tx.read(files[0], 0, original[0].size()) == original[0]);
        model = original;
        change(tx, files, model, 600);
        tx.commit();
        EXPECT_TRUE(readFile(dir / "T.DB") == model[0]);
        EXPECT_TRUE(readFile(dir / "T.PX") == model[1]);
        // A second commit through the same transaction starts from the first one's files.
        change(tx, files, model, 300);
        tx.commit();
    }
    EXPECT_TRUE(readFile(dir / "T.DB") == model[0]);
    EXPECT_TRUE(readFile(dir / "T.PX") == model[1]);
    EXPECT_EQ(folderContents(), before);  // no scratch file or journal is left
}

// A commit that fails as it writes the files in place plays its journal back: the files are
// as before, however many of their pages waited in the scratch file.
TEST_P(SpilledTransaction, AFailedCommitLeavesTheFilesAsBefore) {
    std::vector<std::string> model = {std::string(50000, 'a'), std::string(9000, 'p')};
    writeFile(dir / "T.DB", model[0]);
    writeFile(dir / "T.PX", model[1]);
    const std::vector<std::string> original = model;
    const auto before = folderContents();
    for (const char* failing : {"write", "truncate", "sync", "spill"}) {
        SCOPED_TRACE(failing);
        bool journalWritten = false, failed = false;
        context.writeHook = [&](const char* what) {
            if (std::string(what) == "sync folder") journalWritten = true;
            if (failed || std::string(what) != failing) return;
            if (journalWritten || std::string(what) == "spill") {
                failed = true;
                throw pdx::IoError("injected failure");
            }
        };
        try {
            pdx::Transaction tx(dir / "T.DB", context);
            std::vector<int> files = {tx.addFile(dir / "T.DB"), tx.addFile(dir / "T.PX")};
            change(tx, files, model, 500);
            tx.commit();
        } catch (const pdx::IoError&) {}
        context.writeHook = nullptr;
        // Within the budget nothing goes to the scratch file, and the commit goes through.
        const bool spills = GetParam() < 50000;
        EXPECT_EQ(failed, spills || std::string(failing) != "spill");
        const auto& expected = failed ? original : model;
        EXPECT_TRUE(readFile(dir / "T.DB") == expected[0]);
        EXPECT_TRUE(readFile(dir / "T.PX") == expected[1]);
        EXPECT_EQ(folderContents(), before);
        model = original;
        writeFile(dir / "T.DB", model[0]);
        writeFile(dir / "T.PX", model[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, SpilledTransaction, ::testing::Values(512, 8192, uint64_t(8) << 20),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
