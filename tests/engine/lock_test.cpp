// Several processes on one table: writers in loops beside readers lose nothing and a reader
// never sees half a commit; a reader that comes during a commit waits for it (or says the
// table is in use); a journal is trusted only for its own table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

using pdxtest::spawn;
using pdxtest::waitFor;

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Value;
using pdxtest::TempDir;

pdx::Field field(const std::string& name, FieldType type, int size = 0) {
    return pdx::Field{name, type, uint8_t(size)};
}

// Id (the key), Who, Twice = 2 * Id: a record whose fields disagree was read half-written.
fs::path makeTable(const fs::path& dir, const std::string& name, bool keyed) {
    const fs::path db = dir / (name + ".DB");
    pdx::CreateOptions o;
    o.keyFieldCount = keyed ? 1 : 0;
    o.blockSizeKiB = 1;  // small blocks: the loops split, fill and free many of them
    pdx::createTable(
        db, {field("Id", FieldType::Long), field("Who", FieldType::Alpha, 40), field("Twice", FieldType::Long)}, o);
    return db;
}

std::vector<Value> row(int64_t id, const std::string& who) {
    return {id, who, 2 * id};
}

// A change, tried again while the table is in use.
void retried(const std::function<void()>& change) {
    for (int attempt = 0;; ++attempt) {
        try {
            change();
            return;
        } catch (const pdx::BusyError&) {
            if (attempt > 50) throw;
        }
    }
}

// A writer's loop: inserts its ids, and deletes every fifth one it inserted before.
std::set<int64_t> writerIds(int writer, int count) {
    std::set<int64_t> ids;
    for (int i = 0; i < count; ++i) {
        ids.insert(writer * 100000 + i);
        if (i % 5 == 4) ids.erase(writer * 100000 + i - 2);
    }
    return ids;
}

int writerLoop(const fs::path& db, int writer, int count) {
    for (int i = 0; i < count; ++i) {
        const int64_t id = writer * 100000 + i;
        retried([&] {
            pdx::TableWriter w(db);
            w.insert(row(id, "writer " + std::to_string(writer)));
            w.commit();
        });
        if (i % 5 != 4) continue;
        retried([&] {
            pdx::TableWriter w(db);
            for (int64_t r = 0; r < w.recordCount(); ++r) {
                if (std::get<int64_t>(w.record(r)[0]) != id - 2) continue;
                w.remove(r);
                break;
            }
            w.commit();
        });
    }
    return 0;
}

// Reads the whole table again and again; every read must be one whole state.
int readerLoop(const fs::path& db, const fs::path& stop) {
    int reads = 0;
    while (!fs::exists(stop) || reads < 5) {
        try {
            pdx::Table t(db);
            pdx::Table::ReadScope scope(t);
            int64_t previous = -1;
            for (int64_t r = 0; r < t.recordCount(); ++r) {
                auto rec = t.record(r);
                const int64_t id = std::get<int64_t>(rec[0]);
                if (std::get<int64_t>(rec[2]) != 2 * id || (t.header().isKeyed() && id <= previous)) {
                    std::cerr << "reader: record " << r << " is half a change (id " << id << ")\n";
                    return 2;
                }
                previous = id;
            }
            ++reads;
        } catch (const pdx::BusyError&) {
            // In use: no read, and no wrong one.
        }
    }
    return 0;
}

struct LoopCase {
    const char* what;
    bool keyed;
};

class TwoProcesses : public ::testing::TestWithParam<LoopCase> {};

TEST_P(TwoProcesses, WritersInLoopsBesideAReaderLoseNothing) {
    TempDir dir("loops");
    const fs::path db = makeTable(dir.path(), "shared", GetParam().keyed);
    const fs::path stop = dir / "stop";
    constexpr int kPerWriter = 120;
    pid_t reader = spawn([&] { return readerLoop(db, stop); });
    pid_t a = spawn([&] { return writerLoop(db, 1, kPerWriter); });
    pid_t b = spawn([&] { return writerLoop(db, 2, kPerWriter); });
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);
    pdxtest::writeFile(stop, "");
    EXPECT_EQ(waitFor(reader), 0) << "the reader saw a half-applied change";

    std::set<int64_t> expected = writerIds(1, kPerWriter), second = writerIds(2, kPerWriter);
    expected.insert(second.begin(), second.end());
    std::set<int64_t> found;
    for (const auto& rec : pdxtest::readRecords(db)) found.insert(std::get<int64_t>(rec[0]));
    EXPECT_EQ(pdx::Table(db).recordCount(), int64_t(expected.size()));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    pdxtest::expectPxlibAgrees(db);
}

INSTANTIATE_TEST_SUITE_P(Tables, TwoProcesses, ::testing::Values(LoopCase{"keyed", true}, LoopCase{"unkeyed", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A commit that stops for a while at its first write in place, telling the parent when.
pid_t slowCommit(const fs::path& db, int pipeOut, std::chrono::milliseconds pause) {
    return spawn([=] {
        bool journaled = false, told = false;
        pdx::EngineContext context;
        context.writeHook = [&](const char* what) {
            if (std::strcmp(what, "sync folder") == 0) journaled = true;
            if (journaled && !told && std::strcmp(what, "write") == 0) {
                told = true;
                if (::write(pipeOut, "x", 1) != 1) _exit(3);
                std::this_thread::sleep_for(pause);
            }
        };
        pdx::TableWriter w(db, context);
        for (int i = 0; i < 200; ++i) w.insert(row(1000 + i, "late"));
        w.commit();
        return 0;
    });
}

TEST(Locks, AReaderThatComesDuringACommitWaitsForIt) {
    TempDir dir("midcommit");
    const fs::path db = makeTable(dir.path(), "t", true);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 50; ++i) w.insert(row(i, "early"));
        w.commit();
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = slowCommit(db, fds[1], std::chrono::milliseconds(300));
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);  // the commit is writing in place now
    const auto records = pdxtest::readRecords(db);
    EXPECT_EQ(records.size(), 250u) << "the reader did not wait for the commit";
    EXPECT_EQ(waitFor(child), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(Locks, AReaderKeptWaitingTooLongIsToldTheTableIsInUse) {
    TempDir dir("busy");
    const fs::path db = makeTable(dir.path(), "t", true);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = slowCommit(db, fds[1], std::chrono::milliseconds(1500));
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    pdx::EngineContext shortWait;
    shortWait.lockTimeout = std::chrono::milliseconds(100);
    EXPECT_THROW((pdx::Table{db, shortWait}), pdx::BusyError);
    EXPECT_THROW((pdx::TableWriter{db, shortWait}), pdx::BusyError);
    EXPECT_EQ(waitFor(child), 0);
    EXPECT_EQ(pdxtest::readRecords(db).size(), 200u);
    close(fds[0]);
    close(fds[1]);
}

// A writer holds RESERVED: a second writer waits (and then works from the first one's
// commit), readers go on reading the last commit meanwhile.
TEST(Locks, ASecondWriterWaitsForTheFirstAndReadersGoOn) {
    TempDir dir("writers");
    const fs::path db = makeTable(dir.path(), "t", true);
    {
        pdx::TableWriter w(db);
        w.insert(row(1, "one"));
        w.commit();
    }
    pdx::TableWriter first(db);
    first.insert(row(2, "two"));
    EXPECT_EQ(pdxtest::readRecords(db).size(), 1u);  // read beside the writer
    pdx::EngineContext shortWait;
    shortWait.lockTimeout = std::chrono::milliseconds(100);
    EXPECT_THROW((pdx::TableWriter{db, shortWait}), pdx::BusyError);
    first.commit();
    EXPECT_EQ(pdxtest::readRecords(db).size(), 2u);
}

// --- journals ---------------------------------------------------------------------------

void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}

struct JournalFile {
    std::string name;
    uint64_t size;
};
struct JournalRange {
    uint64_t file, offset;
    std::string bytes;
};

// A complete journal in the engine's layout: magic, files (name, original size), ranges of
// original bytes, and a checksum over everything before it.
std::string journal(const std::vector<JournalFile>& files, const std::vector<JournalRange>& ranges) {
    std::string out = "PDXJRNL1";
    put64(out, files.size());
    for (const auto& f : files) {
        put64(out, f.name.size());
        out += f.name;
        put64(out, f.size);
    }
    put64(out, ranges.size());
    for (const auto& r : ranges) {
        put64(out, r.file);
        put64(out, r.offset);
        put64(out, r.bytes.size());
        out += r.bytes;
    }
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : out) h = (h ^ c) * 1099511628211ull;
    put64(out, h);
    return out;
}

class HostileJournal : public ::testing::Test {
protected:
    void SetUp() override {
        a = makeTable(dir.path(), "a", true);
        b = makeTable(dir.path(), "b", true);
        for (const auto& db : {a, b}) {
            pdx::TableWriter w(db);
            w.insert(row(1, "committed"));
            w.commit();
        }
    }
    // The journal is refused, kept, and nothing it names is touched.
    void expectRefused(const fs::path& db, const std::string& bytes) {
        const auto before = pdxtest::snapshotFolder(dir.path());
        pdxtest::writeFile(pdx::journalPathFor(db), bytes);
        EXPECT_THROW(pdx::recoverJournal(db, pdx::defaultContext()), pdx::FormatError);
        EXPECT_THROW(pdx::Table{db}, pdx::FormatError);
        EXPECT_EQ(pdxtest::readFile(pdx::journalPathFor(db)), bytes) << "the journal was not kept";
        auto after = pdxtest::snapshotFolder(dir.path());
        after.erase(pdx::journalPathFor(db).filename().string());
        EXPECT_EQ(pdxtest::changedFiles(before, after), std::vector<std::string>{});
        fs::remove(pdx::journalPathFor(db));
    }
    TempDir dir{"hostile"};
    fs::path a, b;
};

TEST_F(HostileJournal, NamesOutsideTheTableAreRefused) {
    const fs::path outside = fs::path(dir.path().string() + "-outside");
    struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"a parent folder", "../" + outside.filename().string()},
        {"an absolute path", outside.string()},
        {"another table's file", "a.DB"},
        {"another table's index", "a.PX"},
        {"a file of the table in a subfolder", "sub/b.DB"},
        {"the table's name in another case", "B.DB"},
        {"an empty name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(b, journal({{"b.DB", 4096}, {c.name, 10}}, {{1, 0, "0123456789"}}));
        EXPECT_FALSE(fs::exists(outside)) << "a file outside the folder was made";
    }
}

TEST_F(HostileJournal, AnotherTablesJournalAndARenamedTablesAreRefused) {
    // A real journal of a's next change, as a crash would leave it.
    std::string kept;
    pdx::EngineContext context;
    context.writeHook = [&](const char* what) {
        auto j = pdx::journalPathFor(a);
        if (kept.empty() && fs::exists(j) && fs::file_size(j) > 0 && std::strcmp(what, "write") == 0) {
            kept = pdxtest::readFile(j);
            throw pdx::IoError("crash");
        }
    };
    EXPECT_THROW(
        [&] {
            pdx::TableWriter w(a, context);
            w.insert(row(2, "uncommitted"));
            w.commit();
        }(),
        pdx::IoError);
    ASSERT_FALSE(kept.empty());
    expectRefused(b, kept);  // a's journal copied beside b

    // a renamed with its journal: no ghost of a comes back.
    fs::rename(a, dir / "c.DB");
    fs::rename(dir / "a.PX", dir / "c.PX");
    expectRefused(dir / "c.DB", kept);
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(HostileJournal, DamagedRangesAreRefusedBeforeAnyByteIsWritten) {
    const uint64_t size = fs::file_size(b);
    struct Case {
        const char* what;
        std::vector<JournalFile> files;
        std::vector<JournalRange> ranges;
    } cases[] = {
        {"a range past the file's size", {{"b.DB", size}}, {{0, 0, "x"}, {0, size, "y"}}},
        {"a range of a file that did not exist", {{"b.DB", size}, {"b.MB", ~uint64_t{0}}}, {{1, 0, "x"}}},
        {"a file index out of range", {{"b.DB", size}}, {{0, 0, "x"}, {5, 0, "y"}}},
        {"a huge size", {{"b.DB", uint64_t(1) << 50}}, {}},
        {"a name twice", {{"b.DB", size}, {"b.DB", size}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(b, journal(c.files, c.ranges));
    }
}

TEST_F(HostileJournal, TheTablesOwnFilesInAnyExtensionCaseArePlayedBack) {
    const std::string original = pdxtest::readFile(b);
    const std::string px = pdxtest::readFile(dir / "b.PX");
    pdxtest::writeFile(dir / "b.mb", "stray");  // made by the interrupted change
    pdxtest::patchBytes(b, 0x800, "garbage");
    pdxtest::writeFile(pdx::journalPathFor(b),
                       journal({{"b.DB", original.size()}, {"b.px", px.size()}, {"b.mb", ~uint64_t{0}}},
                               {{0, 0x800, original.substr(0x800, 7)}}));
    EXPECT_TRUE(pdx::recoverJournal(b, pdx::defaultContext()));
    EXPECT_EQ(pdxtest::readFile(b), original);
    EXPECT_FALSE(fs::exists(dir / "b.mb"));
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(b)));
}

// --- files of one table --------------------------------------------------------------------

// A second folder beside `dir`, for making a table whose name differs only in case.
fs::path elsewhereFor(const TempDir& dir) {
    const fs::path p = dir.path().string() + "-made";
    fs::create_directories(p);
    return p;
}

TEST(TableFiles, DroppingATableLeavesATableWhoseNameDiffersInCase) {
    TempDir dir("dropcase");
    const fs::path upper = dir / "T.DB";
    makeTable(dir.path(), "x", true);  // made under another name: a name that differs in case is refused
    fs::rename(dir / "x.DB", upper);
    fs::rename(dir / "x.PX", dir / "T.PX");
    const fs::path lower = makeTable(elsewhereFor(dir), "t", true);
    for (const char* f : {"t.DB", "t.PX"}) fs::rename(lower.parent_path() / f, dir / f);
    pdxtest::writeFile(dir / "t.MB", "its blobs");
    pdx::dropTable(dir / "t.DB");
    EXPECT_FALSE(fs::exists(dir / "t.DB"));
    EXPECT_FALSE(fs::exists(dir / "t.PX"));
    EXPECT_FALSE(fs::exists(dir / "t.MB"));
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(dir / "T.PX"));
    EXPECT_EQ(pdxtest::checkProblems(upper), std::vector<std::string>{});
    // With no T.DB of its own, T.PX would be t's (tables copied from a case-blind system).
    EXPECT_EQ(pdx::findCompanion(upper, ".PX")->filename(), "T.PX");
    fs::remove_all(lower.parent_path());
}

TEST(TableFiles, TablesThatCannotBeWrittenSafelyAreReadOnly) {
    TempDir dir("readonly");
    TempDir elsewhere("target");
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // returns the .DB to write
        const char* reason;
    } cases[] = {
        {"a .DB that is a symbolic link",
         [&] {
             const fs::path real = makeTable(elsewhere.path(), "real", true);
             fs::create_symlink(real, dir / "linked.DB");
             return dir / "linked.DB";
         },
         "シンボリックリンク"},
        {"an index that is a symbolic link",
         [&] {
             const fs::path db = makeTable(dir.path(), "pxlink", true);
             fs::rename(dir / "pxlink.PX", elsewhere / "pxlink.PX");
             fs::create_symlink(elsewhere / "pxlink.PX", dir / "pxlink.PX");
             return db;
         },
         "シンボリックリンク"},
        {"a memo table without its .MB",
         [&] {
             const fs::path db = dir / "memo.DB";
             pdx::createTable(db, {field("Id", FieldType::Long), field("Note", FieldType::Memo, 11)},
                              pdx::CreateOptions{1});
             fs::remove(dir / "memo.MB");
             return db;
         },
         "値のファイル（.MB）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path db = c.make();
        const auto before = pdxtest::snapshotFolder(dir.path());
        try {
            pdx::TableWriter w(db);
            ADD_FAILURE() << "the table was opened for writing";
        } catch (const pdx::ReadOnlyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
        EXPECT_NO_THROW(pdx::Table(db).recordCount());  // still read
    }
}

// A subtree of more records than an entry's count can hold (2 KiB blocks of 510 records, 204
// entries to an index block: the first root entry covers 104,040 records): the writer records
// the largest count, and the check takes that for right.
TEST(TableFiles, ACheckAgreesWithTheWriterOnIndexCountsPastAShort) {
    TempDir dir("bigindex");
    const fs::path db = dir / "big.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 2;
    pdx::createTable(db, {field("Id", FieldType::Long)}, o);
    {
        pdx::TableWriter w(db);
        for (int64_t i = 1; i <= 110000; ++i) w.insert({i});
        w.commit();
    }
    pdx::Table t(db);
    ASSERT_EQ(t.recordCount(), 110000);
    const auto px = pdx::readTableHeader(pdx::File(dir / "big.PX"));
    ASSERT_GE(px.indexLevels, 2) << "the index has no level above the data blocks";
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
}

}  // namespace
