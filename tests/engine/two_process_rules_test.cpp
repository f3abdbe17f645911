// Two processes at once on tables that keep more than their records: a loop adding children
// beside one deleting and renumbering their parents (referential integrity of the .VAL), two
// writers on a table with secondary indexes, and a writer on a password-protected table beside
// a reader. Each ends with a clean check and counts that add up.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdxtest::spawn;
using pdxtest::waitFor;

namespace fs = std::filesystem;
using pdx::Value;
using pdxtest::TempDir;

// Runs `change` in a writer of `db` and commits, again while another process holds the table.
// Returns false when the change was refused for a rule (nothing was written then).
bool tryChange(const fs::path& db, const std::function<void(pdx::TableWriter&)>& change) {
    for (int attempt = 0;; ++attempt) {
        try {
            pdx::TableWriter w(db);
            change(w);
            w.commit();
            return true;
        } catch (const pdx::BusyError&) {
            if (attempt > 200) throw;
        } catch (const pdx::ValidityError&) {
            return false;
        }
    }
}

int64_t find(const pdx::TableWriter& w, int64_t key) {
    for (int64_t r = 0; r < w.recordCount(); ++r)
        if (std::get<int64_t>(w.record(r)[0]) == key) return r;
    throw std::runtime_error("no record " + std::to_string(key));
}

std::set<int64_t> column(const fs::path& db, int field) {
    std::set<int64_t> keys;
    for (const auto& rec : pdxtest::readRecords(db))
        if (const auto* v = std::get_if<int64_t>(&rec[size_t(field)])) keys.insert(*v);
    return keys;
}

void appendLine(const fs::path& log, int64_t value) {
    std::ofstream(log, std::ios::app) << value << "\n";
}

std::set<int64_t> readLog(const fs::path& log) {
    std::set<int64_t> values;
    std::ifstream in(log);
    for (int64_t v; in >> v;) values.insert(v);
    return values;
}

void expectClean(const fs::path& db) {
    const pdx::CheckReport report = pdx::checkTableReport(db);
    EXPECT_EQ(report.problems, std::vector<std::string>{}) << db.filename();
    EXPECT_EQ(report.breaches, std::vector<std::string>{}) << db.filename();
}

const std::string kJoins = "leonhad_paradoxdriver/src/test/resources/joins/";

// C.DB's field A needs a parent in A.db (its only field, the key). One process adds parents
// and at once takes each away again, by delete or by a new key, while the other adds a child
// of each: every change of a parent that a child holds must be refused, and every child whose
// parent went first must be refused too, whichever process comes first.
TEST(TwoProcessRules, ChildrenAddedWhileTheirParentsGoKeepEveryChildsParent) {
    TempDir dir("ri-loops");
    for (const auto& e : fs::directory_iterator(pdxtest::samplePath(kJoins)))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    const fs::path parents = dir / "A.db", children = dir / "C.DB";
    const std::set<int64_t> parentsBefore = column(parents, 0), childrenBefore = column(children, 0);
    constexpr int kRounds = 60;
    const fs::path gone = dir / "gone.log", renamed = dir / "renamed.log", born = dir / "born.log";

    pid_t parentLoop = spawn([&] {
        for (int i = 0; i < kRounds; ++i) {
            const int64_t key = 100 + i;
            tryChange(parents, [&](pdx::TableWriter& w) { w.insert({Value(key)}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
            if (i % 2 == 0) {
                if (tryChange(parents, [&](pdx::TableWriter& w) { w.remove(find(w, key)); })) appendLine(gone, key);
            } else if (tryChange(parents, [&](pdx::TableWriter& w) { w.update(find(w, key), {Value(key + 10000)}); })) {
                appendLine(renamed, key);
            }
        }
        return 0;
    });
    pid_t childLoop = spawn([&] {
        for (int i = 0; i < kRounds; ++i) {
            const int64_t id = 1000 + i;
            for (int attempt = 0; attempt < 4; ++attempt) {
                if (tryChange(children, [&](pdx::TableWriter& w) {
                        w.insert({Value(id), Value(int64_t(100 + i)), Value{}});
                    })) {
                    appendLine(born, id);
                    break;
                }
            }
        }
        return 0;
    });
    ASSERT_EQ(waitFor(parentLoop), 0);
    ASSERT_EQ(waitFor(childLoop), 0);

    // The parents: those before, each new key that stayed, each renamed one under its new key.
    const std::set<int64_t> goneKeys = readLog(gone), renamedKeys = readLog(renamed), bornIds = readLog(born);
    std::set<int64_t> expectedParents = parentsBefore;
    for (int i = 0; i < kRounds; ++i) {
        const int64_t key = 100 + i;
        if (goneKeys.count(key)) continue;
        expectedParents.insert(renamedKeys.count(key) ? key + 10000 : key);
    }
    EXPECT_EQ(column(parents, 0), expectedParents);
    std::set<int64_t> expectedChildren = childrenBefore;
    expectedChildren.insert(bornIds.begin(), bornIds.end());
    EXPECT_EQ(column(children, 0), expectedChildren);
    // A parent that was taken away had no child; a child's parent is there.
    for (int64_t id : bornIds) {
        const int64_t key = 100 + (id - 1000);
        EXPECT_FALSE(goneKeys.count(key) || renamedKeys.count(key)) << "child " << id << " lost parent " << key;
    }
    for (int64_t a : column(children, 1)) EXPECT_TRUE(column(parents, 0).count(a)) << "no parent " << a;
    for (const char* table : {"A.db", "B.db", "C.DB"}) expectClean(dir / table);
}

// Id (key), City (Alpha, an index of its own) and Amount (with City, a composite index).
fs::path makeIndexedTable(const fs::path& dir) {
    const fs::path db = dir / "IDX.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    o.codePage = 437;
    pdx::createTable(
        db, {{"Id", pdx::FieldType::Long, 0}, {"City", pdx::FieldType::Alpha, 30}, {"Amount", pdx::FieldType::Long, 0}},
        o);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 50; ++i) w.insert({int64_t(i), "city " + std::to_string(i % 7), int64_t(i % 11)});
        w.commit();
    }
    pdx::createSecondaryIndex(db, {"City"});
    pdx::createSecondaryIndex(db, {"City", "Amount"}, "by city");
    return db;
}

// Each writer inserts its own ids, moves every third one to another city and amount, and
// deletes every fifth.
int indexedWriter(const fs::path& db, int writer, int count) {
    for (int i = 0; i < count; ++i) {
        const int64_t id = writer * 100000 + i;
        tryChange(db, [&](pdx::TableWriter& w) {
            w.insert({id, "w" + std::to_string(writer) + " " + std::to_string(i % 9), int64_t(i % 13)});
        });
        if (i % 3 == 2)
            tryChange(db, [&](pdx::TableWriter& w) {
                w.update(find(w, id - 1), {id - 1, std::string("moved"), int64_t(-i)});
            });
        if (i % 5 == 4) tryChange(db, [&](pdx::TableWriter& w) { w.remove(find(w, id - 3)); });
    }
    return 0;
}

TEST(TwoProcessRules, TwoWritersKeepEverySecondaryIndexEqualToARebuild) {
    TempDir dir("idx-loops");
    const fs::path db = makeIndexedTable(dir.path());
    constexpr int kPerWriter = 80;
    pid_t a = spawn([&] { return indexedWriter(db, 1, kPerWriter); });
    pid_t b = spawn([&] { return indexedWriter(db, 2, kPerWriter); });
    ASSERT_EQ(waitFor(a), 0);
    ASSERT_EQ(waitFor(b), 0);

    EXPECT_EQ(pdx::Table(db).recordCount(), 50 + 2 * (kPerWriter - kPerWriter / 5));
    pdx::Table table(db);
    const auto indexes = pdx::findSecondaryIndexes(db, table.header());
    ASSERT_EQ(indexes.size(), 2u);
    for (const auto& idx : indexes) {
        SCOPED_TRACE(idx.fileName());
        EXPECT_EQ(pdx::readEntries(idx), pdx::buildEntries(table, idx)) << "entries differ from a rebuild";
    }
    expectClean(db);
    pdxtest::expectPxlibAgrees(db);
}

// A memo that tells its own length and fill, so that a reader can tell a torn or wrongly
// unscrambled one from a whole one.
std::string memoOf(int64_t n) {
    const size_t size = 200 + size_t(n % 17) * 613;
    std::string s = "memo " + std::to_string(n) + ":";
    while (s.size() < size) s += char('a' + n % 26);
    return s;
}

bool wholeMemo(const std::string& memo) {
    if (memo.rfind("memo ", 0) != 0) return false;
    const size_t colon = memo.find(':');
    if (colon == std::string::npos) return false;
    return memo == memoOf(std::stoll(memo.substr(5, colon - 5)));
}

TEST(TwoProcessRules, AReaderBesideAWriterOfAProtectedTableReadsEveryValueWhole) {
    TempDir dir("protected-loops");
    const fs::path db = pdxtest::copyTable(
        pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/encrypt/encryptedmemo.db"), dir.path());
    ASSERT_TRUE(pdx::Table(db).header().encrypted);
    {
        pdx::TableWriter w(db);
        for (int64_t r = 0; r < w.recordCount(); ++r) w.update(r, {memoOf(r)});
        w.commit();
    }
    const int64_t before = pdx::Table(db).recordCount();
    const fs::path stop = dir / "stop";
    constexpr int kRounds = 60;
    pid_t writer = spawn([&] {
        for (int i = 0; i < kRounds; ++i) {
            tryChange(db, [&](pdx::TableWriter& w) { w.insert({memoOf(1000 + i)}); });
            tryChange(db, [&](pdx::TableWriter& w) { w.update(i % w.recordCount(), {memoOf(2000 + i)}); });
        }
        return 0;
    });
    pid_t reader = spawn([&] {
        int reads = 0;
        while (!fs::exists(stop) || reads < 5) {
            try {
                pdx::Table t(db);
                pdx::Table::ReadScope scope(t);
                for (int64_t r = 0; r < t.recordCount(); ++r) {
                    const auto rec = t.record(r);
                    const auto* memo = std::get_if<std::string>(&rec[0]);
                    if (!memo || !wholeMemo(*memo)) {
                        std::cerr << "reader: record " << r << " is not a whole memo\n";
                        return 2;
                    }
                }
                ++reads;
            } catch (const pdx::BusyError&) {}
        }
        return 0;
    });
    EXPECT_EQ(waitFor(writer), 0);
    pdxtest::writeFile(stop, "");
    EXPECT_EQ(waitFor(reader), 0) << "the reader saw a torn or wrongly unscrambled value";

    EXPECT_EQ(pdx::Table(db).recordCount(), before + kRounds);
    for (const auto& rec : pdxtest::readRecords(db)) EXPECT_TRUE(wholeMemo(std::get<std::string>(rec[0])));
    expectClean(db);
    EXPECT_TRUE(pdx::Table(db).header().encrypted);
}

}  // namespace
