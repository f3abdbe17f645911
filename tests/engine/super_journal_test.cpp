// A commit across three tables (each with its .PX, one with a .MB, one with a secondary index)
// interrupted at any write - by an I/O error or by the process being killed, also while a
// super-journal is being played back - leaves every table as before it or every table as after
// it, once each has been opened again; and the journals' trust rules for the super-journal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <functional>
#include <set>

#include "engine/error.h"
#include "engine/paradox/check/leftovers.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/writer.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdxtest::killedAt;
using pdxtest::Records;

// The order here is the order of the results of readAll, so index i in the record lists and in
// kTables means the same table.
const char* const kTables[] = {"ALPHA.DB", "BRAVO.DB", "CHARLIE.DB"};

// Builds the starting state: three tables keyed on k with rows 1 to 30, so the record at index n
// has key n + 1. The index on v is made last, over rows that are already committed.
void makeTables(const fs::path& dir) {
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    pdx::createTable(dir / "ALPHA.DB", {{"k", FieldType::Long, 0}, {"note", FieldType::Memo, 20}}, o);
    pdx::createTable(dir / "BRAVO.DB", {{"k", FieldType::Long, 0}, {"v", FieldType::Long, 0}}, o);
    pdx::createTable(dir / "CHARLIE.DB", {{"k", FieldType::Long, 0}, {"s", FieldType::Alpha, 60}}, o);
    for (const char* t : kTables) {
        pdx::TableWriter w(dir / t);
        for (int k = 1; k <= 30; ++k) {
            // Odd keys get a 900-character memo and even keys a 40-character one: k = 1 gives 900
            // times 'b', k = 26 gives 40 times 'a'.
            if (std::string(t) == "ALPHA.DB") w.insert({int64_t(k), std::string(k % 2 ? 900 : 40, char('a' + k % 26))});
            // One value for all rows, so that the updates of v to 40 and 160 in commitAcross move
            // index entries to either side of 100.
            if (std::string(t) == "BRAVO.DB") w.insert({int64_t(k), int64_t(100)});
            if (std::string(t) == "CHARLIE.DB") w.insert({int64_t(k), "row " + std::to_string(k)});
        }
        w.commit();
    }
    pdx::createSecondaryIndex(dir / "BRAVO.DB", {"v"});
}

// Changes to all three tables, committed together through `context`.
void commitAcross(const fs::path& dir, const pdx::EngineContext& context) {
    // The three writers share one context, so its hook sees the writes of the whole commit as a
    // single numbered sequence.
    pdx::TableWriter a(dir / "ALPHA.DB", context), b(dir / "BRAVO.DB", context), c(dir / "CHARLIE.DB", context);
    a.update(0, {int64_t(1), std::string(3000, 'Z')});
    a.insert({int64_t(31), std::string(700, 'n')});
    b.update(4, {int64_t(5), int64_t(40)});
    b.update(5, {int64_t(6), int64_t(160)});
    // The records behind a removed one move up, so index 10 is removed eight times: keys 11 to 18
    // go.
    for (int i = 0; i < 8; ++i) c.remove(10);
    c.insert({int64_t(100), std::string("moved")});
    std::vector<pdx::TableWriter*> writers{&a, &b, &c};
    std::vector<pdx::Transaction*> txs;
    try {
        // Each table is prepared before commitTogether sees any of them, so a failure while
        // preparing the third still finds the first two uncommitted.
        for (auto* w : writers) txs.push_back(w->prepareCommit());
        pdx::commitTogether(txs, context);
    } catch (...) {
        // All three are rolled back, also those whose prepareCommit was never reached. The
        // exception goes on to the caller, which needs it to tell a reported failure from a silent
        // one.
        for (auto* w : writers) w->rollback();
        throw;
    }
    // Outside the try block: once commitTogether has returned the change stands, and an exception
    // from here must not lead to a rollback.
    for (auto* w : writers) w->committed();
}

// Opening a table plays back or drops a journal left beside it, so this also recovers the folder
// after a crash. Take any snapshot of the crashed state before calling it.
std::vector<Records> readAll(const fs::path& dir) {
    std::vector<Records> all;
    for (const char* t : kTables) all.push_back(pdxtest::readRecords(dir / t));
    return all;
}

// SetUp runs the commit once undisturbed to learn both valid outcomes and the list of its writes.
// The tests then restore before_ and run the same commit again, broken off at write k; this works
// because the same commit on the same files makes the same writes.
class CommitAcrossTables : public testing::Test {
protected:
    void SetUp() override {
        makeTables(dir_.path());
        before_ = pdxtest::snapshotFolder(dir_.path());
        beforeRecords_ = readAll(dir_.path());
        context_.writeHook = [this](const char* what) { whats_.push_back(what); };
        commitAcross(dir_.path(), context_);
        // whats_ must hold the writes of exactly one commit, since its size is the upper bound for
        // k.
        context_.writeHook = nullptr;
        afterRecords_ = readAll(dir_.path());
        ASSERT_NE(afterRecords_, beforeRecords_);
        // If a table came out unchanged, its old and new states could not be told apart, and a
        // half-done commit might pass for a whole one.
        for (size_t i = 0; i < 3; ++i) ASSERT_NE(afterRecords_[i], beforeRecords_[i]) << kTables[i];
    }

    // Every table opened as a reader would: all as before, byte for byte, or all as after.
    void expectAllBeforeOrAllAfter(bool reported = true) {
        std::vector<Records> now;
        try {
            now = readAll(dir_.path());
        } catch (const std::exception& e) {
            FAIL() << "a table cannot be read: " << e.what();
        }
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.find("journal") == std::string::npos && !pdx::isSuperJournalName(name)) << name << " left";
        }
        // The old state is acceptable only if the caller was told of the failure. The new state is
        // accepted either way, as an error can also come after the commit point.
        if (now == beforeRecords_) {
            EXPECT_TRUE(reported) << "the commit failed without saying so";
            // Compares the files of the folder and not just the records, so a .PX, .MB or index
            // file that was not restored shows up too.
            EXPECT_EQ(pdxtest::changedFiles(before_, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
        } else {
            ASSERT_EQ(now, afterRecords_) << "the tables are neither all before nor all after";
        }
        for (const char* t : kTables) {
            SCOPED_TRACE(t);
            EXPECT_EQ(pdxtest::checkProblems(dir_.path() / t), std::vector<std::string>{});
            pdxtest::expectPxlibAgrees(dir_.path() / t);
        }
    }

    // k counts from 1, as in failedAt and killedAt, hence whats_[k - 1]; k = 0 would read outside
    // the list.
    std::string point(size_t k) const {
        return "write " + std::to_string(k) + " of " + std::to_string(whats_.size()) + " (" + whats_[k - 1] + ")";
    }

    pdxtest::TempDir dir_{"super", pdxtest::TempDir::Medium::Memory};
    pdxtest::FolderSnapshot before_;
    std::vector<Records> beforeRecords_, afterRecords_;
    std::vector<std::string> whats_;
    pdx::EngineContext context_;
};

TEST_F(CommitAcrossTables, AnIoErrorAtAnyWriteLeavesAllBeforeOrAllAfter) {
    for (size_t k = 1; k <= whats_.size(); ++k) {
        SCOPED_TRACE(point(k));
        pdxtest::restoreFolder(dir_.path(), before_);
        const bool threw = pdxtest::failedAt(k, context_, [&] { commitAcross(dir_.path(), context_); });
        expectAllBeforeOrAllAfter(threw);
        // A fatal assertion in the helper returns only from the helper, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

TEST_F(CommitAcrossTables, AProcessKilledAtAnyWriteLeavesAllBeforeOrAllAfter) {
    for (size_t k = 1; k <= whats_.size(); ++k) {
        SCOPED_TRACE(point(k));
        pdxtest::restoreFolder(dir_.path(), before_);
        // The commit must use the context handed in, which carries the kill, and not context_.
        ASSERT_TRUE(killedAt(k, [&](const pdx::EngineContext& c) { commitAcross(dir_.path(), c); }));
        expectAllBeforeOrAllAfter();
        if (HasFatalFailure()) return;
    }
}

TEST_F(CommitAcrossTables, AKillWhilePlayingBackASuperJournalIsPlayedBackAgain) {
    // Killed in the in-place writes of the second table: after the super-journal is synced.
    size_t syncs = 0, k = 0;
    // ++syncs runs only for a folder sync, and the loop ends once k is set. If the fourth sync is
    // at i = 40, that is write 41, and k = 60 lies 19 writes after it.
    for (size_t i = 0; i < whats_.size() && !k; ++i)
        if (whats_[i] == "sync folder" && ++syncs == 4) k = i + 20;  // 3 journals, the super-journal
    ASSERT_TRUE(k > 0 && k <= whats_.size());
    SCOPED_TRACE(point(k));
    pdxtest::restoreFolder(dir_.path(), before_);
    ASSERT_TRUE(killedAt(k, [&](const pdx::EngineContext& c) { commitAcross(dir_.path(), c); }));
    bool super = false;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        super = super || pdx::isSuperJournalName(e.path().filename().string());
    ASSERT_TRUE(super) << "no super-journal after a crash in the in-place writes";
    // Taken before any table is opened, because the first read would already play the journals
    // back.
    const auto crashed = pdxtest::snapshotFolder(dir_.path());
    size_t writes = 0;
    context_.writeHook = [&](const char*) { ++writes; };
    for (const char* t : kTables) pdxtest::readRecords(dir_.path() / t, context_);
    context_.writeHook = nullptr;
    // The super-journal was still there at the crash, so the commit had not happened and playback
    // must lead to the old records.
    ASSERT_EQ(readAll(dir_.path()), beforeRecords_);
    // Also keeps the loop below from passing without having tested anything.
    ASSERT_GT(writes, 5u) << "the tables were not played back";
    for (size_t m = 1; m <= writes; ++m) {
        SCOPED_TRACE("playback write " + std::to_string(m) + " of " + std::to_string(writes));
        pdxtest::restoreFolder(dir_.path(), crashed);
        // The kill now hits the recovery itself. Tables later in the list may not have been opened
        // yet, so the next reader can find some tables restored and others still waiting.
        ASSERT_TRUE(killedAt(m, [&](const pdx::EngineContext& c) {
            for (const char* t : kTables) pdxtest::readRecords(dir_.path() / t, c);
        }));
        expectAllBeforeOrAllAfter();
        if (HasFatalFailure()) return;
        // Stricter than the helper, which would also accept the new state.
        EXPECT_EQ(readAll(dir_.path()), beforeRecords_) << "an interrupted commit must be undone";
    }
}

// The trust rules: a journal whose super-journal is gone is a committed change and goes; a
// super-journal that names a file of another folder, or not the table, keeps everything.
TEST(SuperJournal, IsTrustedOnlyForTablesOfItsFolderByName) {
    pdxtest::TempDir dir("super");
    makeTables(dir.path());
    // Killed just before the super-journal's removal (the commit point) would be the next write.
    pdx::EngineContext counting;
    std::vector<std::string> whats;
    const auto before = pdxtest::snapshotFolder(dir.path());
    counting.writeHook = [&](const char* w) { whats.push_back(w); };
    commitAcross(dir.path(), counting);
    const auto after = readAll(dir.path());
    size_t removes = 0, commitPoint = 0;
    // Finds the first removal as a number counted from 1. If it is write 50, a kill at 51 comes
    // after the super-journal has gone, and the kill at 48 further down leaves it in place.
    for (size_t i = 0; i < whats.size() && !commitPoint; ++i)
        if (whats[i] == std::string("remove") && ++removes == 1) commitPoint = i + 1;
    ASSERT_GT(commitPoint, 0u);
    pdxtest::restoreFolder(dir.path(), before);
    ASSERT_TRUE(killedAt(commitPoint + 1, [&](const pdx::EngineContext& c) { commitAcross(dir.path(), c); }));
    // The super-journal has gone: each table's journal is dropped, the change kept.
    EXPECT_EQ(readAll(dir.path()), after);

    struct Case {
        const char* what;
        std::function<std::string(const std::string& body)> tamper;  // the super-journal's names
    };
    pdxtest::restoreFolder(dir.path(), before);
    ASSERT_TRUE(killedAt(commitPoint - 2, [&](const pdx::EngineContext& c) { commitAcross(dir.path(), c); }));
    const auto crashed = pdxtest::snapshotFolder(dir.path());
    std::string superName;
    for (const auto& [name, bytes] : crashed)
        if (pdx::isSuperJournalName(name)) superName = name;
    ASSERT_FALSE(superName.empty());
    const std::string body = crashed.at(superName);
    auto replaced = [&](const std::string& from, const std::string& to) {
        // Same length, so the layout stays; the checksum is made to match again.
        std::string b = body;
        // Only the first occurrence is replaced, and `from` must be present: otherwise find gives
        // npos and replace throws.
        b.replace(b.find(from), from.size(), to);
        uint64_t h = 1469598103934665603ull;
        // The hash covers everything but the last 8 bytes, which store it with the lowest byte
        // first. With a stale checksum the file could be refused for that reason, and the names
        // would go untested.
        for (size_t i = 0; i + 8 < b.size(); ++i) h = (h ^ static_cast<unsigned char>(b[i])) * 1099511628211ull;
        for (int i = 0; i < 8; ++i) b[b.size() - 8 + size_t(i)] = char(h >> (8 * i));
        return b;
    };
    // Each replacement has 8 characters like the original: a path out of the folder, another file
    // of the same table, and a table that does not exist.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"ALPHA.DB", "../LP.DB"}, {"ALPHA.DB", "ALPHA.PX"}, {"ALPHA.DB", "ALPHX.DB"}}) {
        SCOPED_TRACE(to);
        pdxtest::restoreFolder(dir.path(), crashed);
        pdxtest::writeFile(dir / superName, replaced(from, to));
        try {
            pdxtest::readRecords(dir / "ALPHA.DB");
            ADD_FAILURE() << "a super-journal that names " << to << " was trusted";
        } catch (const pdx::Error& e) {
            // The message must mention the super-journal, so that an unrelated error does not
            // count as the refusal.
            EXPECT_NE(std::string(e.what()).find("スーパージャーナル"), std::string::npos) << e.what();
        }
        // Refusing must not delete anything: without its journal the table could no longer be put
        // back to its old state.
        EXPECT_TRUE(fs::exists(pdx::journalPathFor(dir / "ALPHA.DB"))) << "the journal must be kept";
        EXPECT_TRUE(fs::exists(dir / superName));
    }
}

}  // namespace

namespace {

// A super-journal is a leftover for pdx check only once no journal names it any more.
TEST(SuperJournal, OneNoJournalNamesIsALeftoverThatRepairClears) {
    pdxtest::TempDir dir("super");
    makeTables(dir.path());
    pdx::EngineContext counting;
    size_t writes = 0, removes = 0, commitPoint = 0;
    const auto before = pdxtest::snapshotFolder(dir.path());
    counting.writeHook = [&](const char* w) {
        // Counted before the test for a removal, so commitPoint is the number of that write,
        // starting from 1.
        ++writes;
        if (std::string(w) == "remove" && ++removes == 1) commitPoint = writes;
    };
    commitAcross(dir.path(), counting);
    pdxtest::restoreFolder(dir.path(), before);
    ASSERT_TRUE(killedAt(commitPoint - 2, [&](const pdx::EngineContext& c) { commitAcross(dir.path(), c); }));
    // Searches the folder anew at each call, so the same check serves before and after the
    // journals are removed.
    auto supers = [&] {
        size_t n = 0;
        for (const auto& l : pdx::findLeftovers(dir.path())) n += l.kind == pdx::Leftover::Kind::SuperJournal;
        return n;
    };
    EXPECT_EQ(supers(), 0u) << "its commit is still to be played back";
    // Removed directly, without opening the tables: a read would play the journals back and clear
    // up the super-journal's case by itself.
    for (const char* t : kTables) fs::remove(pdx::journalPathFor(dir / t));
    ASSERT_EQ(supers(), 1u);
    const auto found = pdx::findLeftovers(dir.path());
    EXPECT_EQ(pdx::clearLeftoverFiles(dir.path(), found).size(), found.size());
    EXPECT_EQ(supers(), 0u);
    // Looks at the file names directly, so the result does not rest on findLeftovers alone.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(pdx::isSuperJournalName(e.path().filename().string()));
}

}  // namespace
