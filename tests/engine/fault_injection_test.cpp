// A change interrupted at any write - by an I/O error or by the process being killed - leaves the
// table exactly as before it or exactly as after it, once the journal has been played back on
// open; and what is left passes `pdx check` and reads in pxlib.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdx::Field;
using pdx::FieldType;
using pdx::Value;
using pdxtest::killedAt;
using pdxtest::Records;
using pdxtest::TempDir;
namespace fs = std::filesystem;

std::string memo(size_t size, char c) {
    return std::string(size, c) + "|end";
}

// Id Long key, a 100-byte Alpha and a memo with a 10-byte leader: 8 records per 1 KiB block.
std::vector<Field> fixtureFields() {
    return {Field{"Id", FieldType::Long, 0}, Field{"Text", FieldType::Alpha, 100}, Field{"Note", FieldType::Memo, 20}};
}

std::vector<Value> row(int id, std::string note) {
    return {int64_t(id), "text " + std::to_string(id), std::move(note)};
}

// 40 records in 5 full blocks, memos inline, sub-allocated and single-block.
fs::path makeFixture(const fs::path& dir) {
    const fs::path db = dir / "FAULT.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    pdx::createTable(db, fixtureFields(), o);
    pdx::TableWriter w(db);
    for (int i = 1; i <= 40; ++i) {
        std::string note = i % 3 == 0 ? memo(3000 + size_t(i), 'L') : i % 3 == 1 ? memo(100 + size_t(i), 's') : "tiny";
        w.insert(row(i * 10, note));
    }
    w.commit();
    return db;
}

// The fixture with a single-field index on Text and a composite one on Text, Id: 9 entries to
// a block, so that a new entry splits a block of each.
fs::path makeIndexedFixture(const fs::path& dir) {
    const fs::path db = makeFixture(dir);
    pdx::createSecondaryIndex(db, {"Text"});
    pdx::createSecondaryIndex(db, {"Text", "Id"}, "text and id");
    return db;
}

// A copy of a real table.
std::function<fs::path(const fs::path&)> sample(const std::string& relative) {
    return [relative](const fs::path& dir) { return pdxtest::copyTable(pdxtest::samplePath(relative), dir); };
}

// A copy of a real table without its validity checks.
std::function<fs::path(const fs::path&)> sampleWithoutChecks(const std::string& relative) {
    return [relative](const fs::path& dir) {
        fs::path db = pdxtest::copyTable(pdxtest::samplePath(relative), dir);
        for (const auto& p : fs::directory_iterator(dir))
            if (p.path().extension() == ".VAL" || p.path().extension() == ".val") fs::remove(p.path());
        return db;
    };
}

// Record 0 of the table under a key no record has ("~1" sorts after every letter and digit).
std::vector<Value> copyUnderNewKey(pdx::TableWriter& w) {
    std::vector<Value> r = w.record(0);
    r[0] = std::string("~1");
    return r;
}

struct Operation {
    const char* name;
    bool creates;                                        // the operation makes the table; before it there is none
    std::function<fs::path(const fs::path& dir)> setup;  // makes the fixture; returns the table's path
    std::function<void(const fs::path& db, const pdx::EngineContext& context)> run;
};

std::vector<Operation> operations() {
    auto open = [](const fs::path& db, const pdx::EngineContext& context, auto change) {
        pdx::TableWriter w(db, context);
        change(w);
        w.commit();
    };
    return {
        {"insert splitting a full block", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) { w.insert(row(155, memo(700, 'n'))); });
         }},
        {"update in place and moving a key", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 w.update(3, row(40, memo(50, 'u')));
                 w.update(10, row(999, memo(2500, 'm')));
             });
         }},
        {"delete emptying a block", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 for (int i = 0; i < 8; ++i) w.remove(8);
             });
         }},
        {"memo from sub-allocated to single-block", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) { w.update(0, row(10, memo(5000, 'B'))); });
         }},
        {"memo from single-block to sub-allocated", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) { w.update(2, row(30, memo(300, 'b'))); });
         }},
        {"several changes applied together", false, makeFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 pdx::TableWriter::ChangeSet c;
                 c.deletes = {0, 17, 39};
                 c.updates.push_back({5, row(5, memo(4000, 'x'))});
                 c.inserts.push_back(row(1000, memo(20, 'i')));
                 w.apply(c);
             });
         }},
        {"insert into a 3.0 table with a tight header", false,
         sample("leonhad_paradoxdriver/src/test/resources/areas/STATES.DB"),
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) { w.insert(copyUnderNewKey(w)); });
         }},
        {"delete from a table with 16 KiB blocks", false,
         sample("leonhad_paradoxdriver/src/test/resources/geog/County.DB"),
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 for (int i = 0; i < 300; ++i) w.remove(100);
             });
         }},
        {"changes to a table with two secondary indexes", false,
         sampleWithoutChecks("leonhad_paradoxdriver/src/test/resources/joins/C.DB"),
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 for (int i = 0; i < 200; ++i) w.insert({int64_t(100 + i), int64_t(1000 - i), int64_t(i % 7)});
                 w.update(0, {int64_t(5000), int64_t(-1), int64_t(-2)});
                 w.remove(1);
             });
         }},
        {"changes to a password-protected table", false,
         sample("leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db"),
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 w.update(1, {int64_t(2), std::string("changed")});
                 w.insert({std::monostate{}, std::string("added")});
                 w.remove(0);
             });
         }},
        {"memos of a password-protected table", false,
         sample("leonhad_paradoxdriver/src/test/resources/encrypt/encryptedmemo.db"),
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 w.update(0, {memo(900, 'p')});
                 w.insert({memo(6000, 'q')});
             });
         }},
        {"changes patching two secondary indexes in place and splitting their blocks", false, makeIndexedFixture,
         [=](const fs::path& db, const pdx::EngineContext& context) {
             open(db, context, [](pdx::TableWriter& w) {
                 w.update(5, {int64_t(60), std::string("text 60 renamed"), std::string("tiny")});
                 w.insert(row(155, "tiny"));
                 w.remove(20);
             });
         }},
        {"create a keyed table with a memo", true, [](const fs::path& dir) { return dir / "FAULT.DB"; },
         [](const fs::path& db, const pdx::EngineContext& context) {
             pdx::CreateOptions o;
             o.keyFieldCount = 1;
             pdx::createTable(db, fixtureFields(), o, context);
         }},
    };
}

class FaultInjection : public ::testing::TestWithParam<size_t> {
protected:
    const Operation& op() const { return ops_[GetParam()]; }
    fs::path db() const { return db_; }

    void SetUp() override {
        db_ = op().setup(dir_.path());
        before_ = pdxtest::snapshotFolder(dir_.path());
        if (!op().creates) {
            beforeRecords_ = pdxtest::readRecords(db());
            problemsBefore_ = pdxtest::checkProblems(db());
        }
        // A clean run, counting the writes (and remembering what each one is).
        context_.writeHook = [this](const char* what) { whats_.push_back(what); };
        op().run(db(), context_);
        context_.writeHook = nullptr;
        afterRecords_ = pdxtest::readRecords(db());
        if (!op().creates) ASSERT_NE(afterRecords_, beforeRecords_) << "the operation changes nothing";
        ASSERT_FALSE(whats_.empty());
    }

    // Opens the table as a reader would (playing back any journal) and checks it is one of
    // the two states, whole.
    void expectBeforeOrAfter() {
        std::vector<std::string> files;
        Records now;
        bool exists = true;
        try {
            now = pdxtest::readRecords(db());
        } catch (const pdx::IoError& e) {
            exists = fs::exists(db());
            if (exists) FAIL() << "the table cannot be read: " << e.what();
        } catch (const std::exception& e) {
            FAIL() << "the table cannot be read: " << e.what();
        }
        EXPECT_FALSE(fs::exists(pdx::journalPathFor(db()))) << "journal left behind";
        if (!exists) {
            // Only a create may leave no table, and then it must leave nothing at all but the
            // creation lock file of the name, unlocked, which the next creator takes over.
            ASSERT_TRUE(op().creates) << "the table is gone";
            auto left = pdxtest::snapshotFolder(dir_.path());
            const auto lockFile = pdx::creationLockFileFor(dir_.path(), db().stem().string());
            if (left.erase(lockFile.filename().string())) {
                pdx::CreationLock takenOver(dir_.path(), db().stem().string(), pdx::defaultContext());
            }
            EXPECT_TRUE(left.empty()) << "a half-created table is left";
            EXPECT_FALSE(fs::exists(lockFile)) << "the creation lock file was not taken over";
            return;
        }
        if (now == beforeRecords_ && !op().creates) {
            // Rolled back: every byte of every file as it was.
            EXPECT_EQ(pdxtest::changedFiles(before_, pdxtest::snapshotFolder(dir_.path())), std::vector<std::string>{});
        } else {
            ASSERT_EQ(now, afterRecords_) << "neither before nor after: " << pdxtest::describeRecords(now);
        }
        if (op().creates) {
            pdx::Table t(db());
            EXPECT_EQ(t.schema().fields.size(), fixtureFields().size());
            EXPECT_EQ(t.schema().keyFieldCount, 1);
            EXPECT_TRUE(pdx::findCompanion(db(), ".PX") && pdx::findCompanion(db(), ".MB"))
                << "companion files missing";
        }
        // No problem the fixture did not have already (a sample may lack its .PX, say).
        for (const auto& p : pdxtest::checkProblems(db()))
            EXPECT_TRUE(std::find(problemsBefore_.begin(), problemsBefore_.end(), p) != problemsBefore_.end()) << p;
        pdxtest::expectPxlibAgrees(db());
    }

    std::string describePoint(size_t k) const {
        return "write call " + std::to_string(k) + " of " + std::to_string(whats_.size()) + " (" + whats_[k - 1] + ")";
    }

    TempDir dir_{"fault", TempDir::Medium::Memory};  // one run per write: syncs need not wait
    fs::path db_;
    std::vector<Operation> ops_ = operations();
    pdxtest::FolderSnapshot before_;
    Records beforeRecords_, afterRecords_;
    std::vector<std::string> problemsBefore_;
    std::vector<std::string> whats_;
    pdx::EngineContext context_;  // the operation's, with the write hook of each test
};

TEST_P(FaultInjection, AnIoErrorAtAnyWriteLeavesTheTableBeforeOrAfter) {
    for (size_t k = 1; k <= whats_.size(); ++k) {
        SCOPED_TRACE(describePoint(k));
        pdxtest::restoreFolder(dir_.path(), before_);
        EXPECT_TRUE(pdxtest::failedAt(k, context_, [&] { op().run(db(), context_); }))
            << "the failure was not reported";
        expectBeforeOrAfter();
        if (HasFatalFailure()) return;
    }
}

TEST_P(FaultInjection, AProcessKilledAtAWriteLeavesTheTableBeforeOrAfter) {
    // Every third write, and every sync and removal with the write after it: the points
    // between the journal's sync, the in-place writes and the journal's removal.
    std::set<size_t> points;
    for (size_t k = 1; k <= whats_.size(); k += 3) points.insert(k);
    for (size_t k = 1; k <= whats_.size(); ++k) {
        if (whats_[k - 1] != "write") {
            points.insert(k);
            if (k < whats_.size()) points.insert(k + 1);
        }
    }
    for (size_t k = 1; points.size() < 10 && k <= whats_.size(); ++k) points.insert(k);
    for (size_t k : points) {
        SCOPED_TRACE(describePoint(k));
        pdxtest::restoreFolder(dir_.path(), before_);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            size_t calls = 0;
            context_.writeHook = [&](const char*) {
                if (++calls == k) kill(getpid(), SIGKILL);
            };
            try {
                op().run(db(), context_);
            } catch (...) {
                _exit(2);
            }
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed at the write (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
        expectBeforeOrAfter();
        if (HasFatalFailure()) return;
    }
}

TEST_P(FaultInjection, AKillWhilePlayingBackTheJournalIsPlayedBackAgain) {
    // Crash in the middle of the in-place writes: after the journal and the folder are synced.
    size_t k = 0;
    for (size_t i = 0; i < whats_.size() && !k; ++i)
        if (whats_[i] == "sync folder") k = i + 3;
    ASSERT_TRUE(k > 0 && k <= whats_.size());
    SCOPED_TRACE(describePoint(k));
    pdxtest::restoreFolder(dir_.path(), before_);
    ASSERT_TRUE(killedAt(k, [&](const pdx::EngineContext& context) { op().run(db(), context); }));
    ASSERT_TRUE(fs::exists(pdx::journalPathFor(db()))) << "no journal after a crash in the in-place writes";
    const auto crashed = pdxtest::snapshotFolder(dir_.path());
    size_t playbackWrites = 0;
    context_.writeHook = [&](const char*) { ++playbackWrites; };
    ASSERT_TRUE(pdx::recoverJournal(db(), context_));
    context_.writeHook = nullptr;
    for (size_t m = 1; m <= playbackWrites; ++m) {
        SCOPED_TRACE("playback write " + std::to_string(m) + " of " + std::to_string(playbackWrites));
        pdxtest::restoreFolder(dir_.path(), crashed);
        ASSERT_TRUE(killedAt(m, [&](const pdx::EngineContext& context) { pdx::recoverJournal(db(), context); }));
        expectBeforeOrAfter();
        if (HasFatalFailure()) return;
        if (!op().creates)
            EXPECT_EQ(pdxtest::readRecords(db()), beforeRecords_) << "a played-back change must be undone";
    }
}

INSTANTIATE_TEST_SUITE_P(Writer, FaultInjection, ::testing::Range<size_t>(0, operations().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (char c : std::string(operations()[info.param].name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A commit whose in-place writes fail, and whose own playing back of the journal fails as well
// (the disk has gone): the caller hears that fault at once, not a wait for the lock and "in
// use"; the writer takes no further change, and the next reader puts the table back.
TEST(FailedCommit, ThatLeavesItsJournalReportsItsOwnFaultAtOnce) {
    TempDir dir("fault", TempDir::Medium::Memory);
    const fs::path db = dir / "t.DB";
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    pdx::createTable(db, {{"id", FieldType::Long, 0}, {"name", FieldType::Alpha, 10}}, options);
    {
        pdx::TableWriter w(db);
        w.insert({int64_t(1), std::string("one")});
        w.commit();
    }
    const Records before = pdxtest::readRecords(db);
    pdx::EngineContext context;
    pdx::TableWriter w(db, context);
    w.insert({int64_t(2), std::string("two")});
    bool journalWritten = false;
    context.writeHook = [&](const char* what) {
        // Everything after the journal is on disk fails: the in-place writes and the playback.
        if (journalWritten) throw pdx::IoError(std::string("disk gone at ") + what);
        if (fs::exists(pdx::journalPathFor(db)) && std::string(what) == "sync folder") journalWritten = true;
    };
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
        w.commit();
    } catch (const std::exception& e) {
        error = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    context.writeHook = nullptr;
    EXPECT_NE(error.find("disk gone at"), std::string::npos) << error;
    EXPECT_LT(took, context.lockTimeout / 2);
    ASSERT_TRUE(fs::exists(pdx::journalPathFor(db)));
    EXPECT_ANY_THROW(w.insert({int64_t(3), std::string("three")}));
    EXPECT_EQ(pdxtest::readRecords(db), before);
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(db)));
}

}  // namespace
