// Each connection works through the context it was given: its notices, its lock timeout and its
// write hook reach no other connection of the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/connection.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::sql::Connection;

// A context that keeps what it is told.
struct Heard : pdx::EngineContext {
    Heard() {
        indexNotice = [this](const std::string& m) { index.push_back(m); };
        recoveryNotice = [this](const std::string& m) { recovery.push_back(m); };
    }
    std::vector<std::string> index, recovery;
};

fs::path makeKeyed(const fs::path& folder, int rows) {
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    options.blockSizeKiB = 1;
    const fs::path db = folder / "T.DB";
    pdx::createTable(db, {{"k", FieldType::Long, 0}, {"v", FieldType::Long, 0}}, options);
    pdx::TableWriter writer(db);
    for (int k = 1; k <= rows; ++k) writer.insert({int64_t(k), int64_t(10 * k)});
    writer.commit();
    return db;
}

TEST(EngineContext, EachConnectionHearsItsOwnIndexNoticeOnce) {
    pdxtest::TempDir dir("context-index");
    const fs::path db = makeKeyed(dir.path(), 200);
    fs::remove(fs::path(db).replace_extension(".PX"));
    auto first = std::make_shared<Heard>(), second = std::make_shared<Heard>();
    Connection a(dir.path(), 0, first), b(dir.path(), 0, second);
    const char* lookup = "SELECT v FROM T WHERE k = 150";
    EXPECT_EQ(a.run(lookup).rows->value(0, 0), pdx::Value(int64_t(1500)));
    ASSERT_EQ(first->index.size(), 1u);
    EXPECT_NE(first->index[0].find("T.DB"), std::string::npos) << first->index[0];
    EXPECT_TRUE(second->index.empty()) << "told a connection that read nothing";
    EXPECT_EQ(b.run(lookup).rows->value(0, 0), pdx::Value(int64_t(1500)));
    EXPECT_EQ(second->index.size(), 1u);
    a.run(lookup);
    EXPECT_EQ(first->index.size(), 1u) << "told again of the same table";
}

TEST(EngineContext, TheConnectionThatRollsAChangeBackIsTheOneTold) {
    pdxtest::TempDir dir("context-recovery");
    const fs::path db = makeKeyed(dir.path(), 20);
    auto bystander = std::make_shared<Heard>();
    Connection other(dir.path(), 0, bystander);  // open on the folder, reading nothing now
    pdxtest::leaveInterruptedInsert(db, {int64_t(999), int64_t(1)});
    auto opener = std::make_shared<Heard>();
    Connection c(dir.path(), 0, opener);
    ASSERT_EQ(opener->recovery.size(), 1u);
    EXPECT_NE(opener->recovery[0].find("元に戻しました"), std::string::npos) << opener->recovery[0];
    EXPECT_TRUE(bystander->recovery.empty());
    EXPECT_EQ(c.run("SELECT count(*) FROM T").rows->value(0, 0), pdx::Value(int64_t(20)));
}

// A short wait on one connection leaves the other's as it was: beside another writer the one
// is told at once that the table is in use, the other waits for the writer and then writes.
TEST(EngineContext, TheLockTimeoutIsTheConnectionsOwn) {
    pdxtest::TempDir dir("context-timeout");
    const fs::path db = makeKeyed(dir.path(), 5);
    auto impatient = std::make_shared<pdx::EngineContext>();
    impatient->lockTimeout = std::chrono::milliseconds(50);
    Connection hasty(dir.path(), 0, impatient), patient(dir.path());
    auto writer = std::make_unique<pdx::TableWriter>(db);  // holds RESERVED
    writer->insert({int64_t(6), int64_t(60)});
    try {
        hasty.run("INSERT INTO T (k, v) VALUES (7, 70)");
        ADD_FAILURE() << "written beside another writer";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("使用中"), std::string::npos) << e.what();
    }
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer->commit();
        writer.reset();
    });
    EXPECT_NO_THROW(patient.run("INSERT INTO T (k, v) VALUES (7, 70)"));
    done.join();
    EXPECT_EQ(patient.run("SELECT sum(v) FROM T").rows->value(0, 0), pdx::Value(int64_t(10 * 15 + 60 + 70)));
}

}  // namespace

namespace {

// While a table view's reads are held (a grid's paint), they see one state of the table: a
// writer's commit waits for the holder, and here, with a short wait, is told the table is in
// use; once the hold is let go the same commit goes in.
TEST(HeldReads, KeepACommitOutUntilLetGo) {
    pdxtest::TempDir dir("held-reads");
    const fs::path db = makeKeyed(dir.path(), 5);
    auto impatient = std::make_shared<pdx::EngineContext>();
    impatient->lockTimeout = std::chrono::milliseconds(50);
    Connection c(dir.path());
    const auto out = c.run("select * from T");
    ASSERT_TRUE(out.rows);
    {
        const auto hold = out.rows->holdReads();
        ASSERT_TRUE(hold);
        EXPECT_EQ(out.rows->value(4, 1), pdx::Value(int64_t(50)));
        pdx::TableWriter writer(db, *impatient);
        writer.update(4, {int64_t(5), int64_t(55)});
        EXPECT_THROW(writer.commit(), pdx::BusyError);
        EXPECT_EQ(out.rows->value(4, 1), pdx::Value(int64_t(50)));
    }
    pdx::TableWriter writer(db, *impatient);
    writer.update(4, {int64_t(5), int64_t(55)});
    EXPECT_NO_THROW(writer.commit());
    EXPECT_EQ(c.run("SELECT v FROM T WHERE k = 5").rows->value(0, 0), pdx::Value(int64_t(55)));
}

}  // namespace
