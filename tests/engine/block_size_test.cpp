// Tables at their 65,535 blocks: a full table names the command that gives it room, and
// `pdx rebuild DIR TABLE --block-size N` moves it into larger blocks with its records, memos and
// view settings as they were, in one journaled commit. With PDX_TEST_10M set, a table of ten
// million records is made, read and changed through pdx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/alter.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/pxlib_reader.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/value_text.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;

Value noteFor(int i) {
    // Records 0, 10, 20 and so on get a memo long enough to go to the blob file; the others stay
    // blank, so a rebuild has to carry both.
    return i % 10 == 0 ? Value{"メモ " + std::to_string(i) + " は値のファイルに入る長さです"} : Value{};
}

// Id Long key, three Alpha 255 and a memo: 780 bytes, one record to a 1 KiB block. Keys are
// even, so that odd ones can go between.
fs::path makeTable(const fs::path& dir, int records) {
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    const fs::path db = dir / "FULL.DB";
    pdx::createTable(db,
                     {{"Id", FieldType::Long, 0},
                      {"A", FieldType::Alpha, 255},
                      {"B", FieldType::Alpha, 255},
                      {"C", FieldType::Alpha, 255},
                      {"Note", FieldType::Memo, 11}},
                     o);
    pdx::TableWriter w(db);
    // Record i has key 2 * i, so the records are inserted in key order. All go in under one
    // commit.
    for (int i = 0; i < records; ++i) w.insert({int64_t(2 * i), "a" + std::to_string(i), Value{}, "c", noteFor(i)});
    w.commit();
    return db;
}

std::vector<Value> oddRecord() {
    // Key 1 belongs between the first two records, 0 and 2. In 1 KiB blocks those hold one record
    // each, so inserting it needs a further block.
    return {int64_t(1), "new", Value{}, Value{}, noteFor(0)};
}

TEST(FullTable, SaysSoAndTheCommandItNamesGivesItRoom) {
    pdxtest::TempDir dir("blocksize");
    // One record to a block means 65,535 records use up all the block numbers.
    const fs::path db = makeTable(dir.path(), 65535);
    // The content is no real settings file; it only has to come through the rebuild unchanged.
    pdxtest::writeFile(dir / "FULL.TV", "view settings");
    const pdxtest::Records before = pdxtest::readRecords(db);
    ASSERT_EQ(before.size(), 65535u);

    // Stays empty if neither insert() nor commit() throws, and then the searches below fail.
    std::string message;
    try {
        pdx::TableWriter w(db);
        w.insert(oddRecord());
        w.commit();
    } catch (const pdx::Error& e) {
        message = e.what();
    }
    // Folder and table are quoted in the message, so the command can be pasted when a path has
    // spaces.
    const std::string command = "pdx rebuild \"" + dir.path().string() + "\" \"FULL\" --block-size 32";
    EXPECT_NE(message.find("テーブルがいっぱいです（65535 ブロック、1 ブロック 1 KiB）"), std::string::npos) << message;
    EXPECT_NE(message.find(command), std::string::npos) << message;
    EXPECT_EQ(pdx::Table(db).recordCount(), 65535);

    // Runs the command the message named, with the same arguments.
    const auto r = pdxtest::runPdx({"rebuild", dir.path().string(), "FULL", "--block-size", "32"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const pdx::TableHeader h = pdx::Table(db).header();
    EXPECT_EQ(h.blockSizeKiB, 32);
    EXPECT_EQ(int(h.versionId), 12);
    EXPECT_EQ(pdxtest::readRecords(db), before);
    EXPECT_EQ(pdxtest::readFile(dir / "FULL.TV"), "view settings");
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    // pxlib reads the table independently of pdx, here through the rebuilt primary index. The
    // table has a key, so the .PX must be there to be found. Record numbers start at 0, hence
    // 65,534 for the last.
    const auto px = pdxtest::readWithPxlibIndex(db, *pdx::findCompanion(db, ".PX"), 997);
    EXPECT_EQ(px.numRecords, 65535);
    EXPECT_EQ(px.numbers.back(), 65534);

    pdx::TableWriter w(db);
    // The very record that was refused before. The count then passes 65,535, which one record to a
    // block could not reach.
    w.insert(oddRecord());
    w.commit();
    EXPECT_EQ(pdx::Table(db).recordCount(), 65536);
}

// The block size and every record: what a rebuild must leave whole, the old or the new.
std::string stateOf(const fs::path& db) {
    // Opens the table anew each time, so the text describes what is on disk. The size in front
    // tells an old table from a rebuilt one holding the same records.
    const pdx::Table t(db);
    return std::to_string(t.header().blockSizeKiB) +
           " KiB: " + pdxtest::describeRecords(pdxtest::readRecords(db), 1000);
}

TEST(Reblock, AFailedOrCrashedWriteLeavesTheOldTableOrTheNew) {
    // In the first pass a single write fails and later ones work, so the engine can still clean
    // up. In the second all later writes fail too, as after a crash, and whatever is left must be
    // sorted out at the next opening.
    for (bool crash : {false, true}) {
        // k moves the failure one write further on each turn, with a new table each time, until
        // the rebuild raises no error, as when it makes fewer than k writes.
        for (size_t k = 1;; ++k) {
            SCOPED_TRACE("write call " + std::to_string(k) + (crash ? " and every later one" : ""));
            pdxtest::TempDir dir("blocksize", pdxtest::TempDir::Medium::Memory);
            const fs::path db = makeTable(dir.path(), 40);
            const std::string records = pdxtest::describeRecords(pdxtest::readRecords(db), 1000);
            auto context = std::make_shared<pdx::EngineContext>();
            size_t calls = 0;
            // Only the rebuild gets this context. Making the table and reading it afterwards use
            // the default one, so their writes are neither counted nor failed.
            context->writeHook = [&](const char*) {
                ++calls;
                if (calls == k || (crash && calls > k)) throw pdx::IoError("injected failure");
            };
            bool through = true;
            try {
                pdx::reblockTable(db, 4, *context);
            } catch (const pdx::Error&) {
                through = false;
            }
            const std::string now = stateOf(db);
            // A mixture is what must not appear: the new block size with records missing, or the
            // old size with records changed.
            EXPECT_TRUE(now == "1 KiB: " + records || now == "4 KiB: " + records) << now;
            if (!through) {
                // After a failure the same rebuild has to work without any repair by hand, so
                // nothing left behind may block it.
                pdx::reblockTable(db, 4);
                EXPECT_EQ(stateOf(db), "4 KiB: " + records);
            }
            EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
            if (through) break;
            // Keeps the loop from running on for ever if the rebuild fails at each k.
            ASSERT_LT(k, 2000u);
        }
    }
}

struct Refusal {
    const char* what;
    std::string table;
    std::string size;
    // 2 where the value of the option is unusable, 1 where the table is missing or cannot be
    // rebuilt.
    int exitStatus;
    std::string message;
};

TEST(Reblock, RefusalsSayWhyAndChangeNothing) {
    pdxtest::TempDir dir("blocksize");
    makeTable(dir.path(), 20);
    // Gives FULL the secondary index that its case below is refused for.
    pdx::createSecondaryIndex(dir / "FULL.DB", {"A"});
    pdx::CreateOptions o;
    // A WIDE record has 4 x 255 + 4 = 1024 bytes. That is as much as a 1 KiB block in total,
    // header included, so the table needs 2 KiB and cannot go down to 1.
    o.blockSizeKiB = 2;
    pdx::createTable(dir / "WIDE.DB",
                     {{"A", FieldType::Alpha, 255},
                      {"B", FieldType::Alpha, 255},
                      {"C", FieldType::Alpha, 255},
                      {"D", FieldType::Alpha, 255},
                      {"E", FieldType::Long, 0}},
                     o);
    const fs::path encrypted = pdxtest::copyTable(
        pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db"), dir.path());
    // The size 8 is refused although it is a power of two: the list goes from 4 to 16.
    const Refusal cases[] = {
        {"a size Paradox does not offer", "WIDE", "8", 2, "（1, 2, 4, 16, 32 のどれかです）"},
        {"a size that is no number", "WIDE", "big", 2, "--block-size \"big\""},
        {"no such table", "NOSUCH", "4", 1, "という表はありません"},
        {"a record too big for the blocks", "WIDE", "1", 1, "1 KiB のブロックに収まりません"},
        {"a protected table", encrypted.stem().string(), "4", 1, "パスワードで保護されています"},
        {"a table with a secondary index", "FULL", "4", 1, "セカンダリインデックス"},
    };
    // Taken once the tables and the index are in place. It is compared once after all cases, so
    // files left behind by any of them show up too.
    const auto before = pdxtest::snapshotFolder(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = pdxtest::runPdx({"rebuild", dir.path().string(), c.table, "--block-size", c.size});
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

// Ten million records of ten fields (about 1.1 GB) in 32 KiB blocks, all through pdx: made,
// scanned, changed one record at a time, checked, and counted and read by pxlib.
TEST(BigTable, TenMillionRecordsThroughPdx) {
    if (!std::getenv("PDX_TEST_10M")) GTEST_SKIP() << "set PDX_TEST_10M to run";
    constexpr int kRecords = 10000000;
    pdxtest::TempDir dir("bigtable");
    auto sql = [&](const std::string& statement) {
        const auto r = pdxtest::runPdx({"sql", dir.path().string(), statement});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the output.
        EXPECT_EQ(r.exitStatus, 0) << statement << ": " << r.err;
        return r.out;
    };
    sql("CREATE TABLE big (id INT PRIMARY KEY, code TEXT(10), name TEXT(30), city TEXT(20), qty INT, price CURRENCY, "
        "day DATE, ok YESNO, amount DOUBLE, note TEXT(20)) WITH (BLOCKSIZE = 32)");
    // The recursive query counts x from 1 to kRecords inside one INSERT, and the columns are
    // worked out from x, which makes the totals below predictable.
    sql("INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(kRecords) +
        ") SELECT x, 'C' || (x % 1000), 'name ' || x, 'city ' || (x % 50), x % 100, x / 100.0, "
        "#2024-01-01# + (x % 365), x % 2 = 0, x * 0.5, 'note' FROM c");
    const fs::path db = dir / "big.DB";
    {
        // The inner scope closes the table before other pdx processes change it.
        const pdx::Table t(db);
        EXPECT_EQ(t.recordCount(), kRecords);
        EXPECT_EQ(t.header().blockSizeKiB, 32);
        // About 1.1 GB in blocks of 32 KiB comes to a little over 33,000 blocks, roughly half of
        // the 65,535 possible.
        EXPECT_GT(t.header().fileBlocks, 30000);
    }
    // Each hundred ids in a row adds 0 to 99, or 4950, to qty, and 100,000 hundreds make
    // 495,000,000. max(name) goes by text, so "name 9999999" comes after "name 10000000".
    EXPECT_EQ(
        sql("SELECT count(*), sum(qty), max(id), min(day), max(name) FROM big"),
        "count(*),sum(qty),max(id),min(day),max(name)\r\n10000000,495000000,10000000,2024-01-01,name 9999999\r\n");

    sql("UPDATE big SET qty = 1000 WHERE id = 5000000");
    sql("DELETE FROM big WHERE id = 7");
    sql("INSERT INTO big (id, name) VALUES (10000001, 'last')");
    EXPECT_EQ(sql("SELECT id, qty, name FROM big WHERE id IN (6, 7, 5000000, 10000001) ORDER BY id"),
              "id,qty,name\r\n6,6,name 6\r\n5000000,1000,name 5000000\r\n10000001,,last\r\n");
    // One record deleted and one inserted bring the count back to ten million.
    EXPECT_EQ(sql("SELECT count(*) FROM big"), "count(*)\r\n10000000\r\n");

    const auto check = pdxtest::runPdx({"check", dir.path().string(), "big"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;

    // pxlib along the block chain: through the .PX it loses its way, since an entry above the
    // lowest level counts at most 32,767 records and these subtrees hold more.
    const auto px = pdxtest::readWithPxlib(db, 932, 99991);
    EXPECT_EQ(px.recordCount, kRecords);
    ASSERT_EQ(px.numbers.back(), kRecords - 1);
    // The ids come from pdx's own view of the table, not from a formula, since deleting id 7 moved
    // the later records up: record 5 still has id 6, but record 6 now has id 8.
    const pdx::Table t(db);
    for (size_t i = 0; i < px.numbers.size(); ++i)
        ASSERT_EQ(px.records[i][0].text, pdxtest::dumpText(t.value(px.numbers[i], 0)).value_or(""))
            << "record " << px.numbers[i];
}

}  // namespace
