// The copy of a query's rows the window's grid keeps stays within its memory bound: rows past
// it go to a scratch file in the database folder and read back the same.
#include <sqlite3.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "engine/paradox/format/value.h"
#include "engine/sql/connection.h"
#include "engine/sql/result.h"
#include "engine/sql/statement.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using pdx::Bytes;
using pdx::Value;

// Rows of every kind of value, each row of its own length.
constexpr const char* kMixed =
    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n + 1 < 200000) "
    "SELECT n, CASE WHEN n % 7 = 0 THEN NULL ELSE printf('行%d:%.*c', n, n % 300 + 1, 'x') END, n / 8.0, "
    "CASE WHEN n % 5 = 0 THEN CAST(x'00ff' || n AS BLOB) END FROM r";

std::vector<Value> expectedRow(int64_t n) {
    Value text = std::monostate{}, blob = std::monostate{};
    if (n % 7 != 0) text = "行" + std::to_string(n) + ":" + std::string(size_t(n % 300 + 1), 'x');
    if (n % 5 == 0) blob = Bytes{std::string("\x00\xff", 2) + std::to_string(n)};
    return {n, text, double(n) / 8.0, blob};
}

TEST(ResultSpill, RowsPastTheBoundReadBackTheSameInAnyOrder) {
    pdxtest::TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    pdx::sql::Statement s;
    ASSERT_EQ(sqlite3_prepare_v2(db, kMixed, -1, &s.st, nullptr), SQLITE_OK);
    // About 30 MB of rows against a bound of 2 MB: nearly all of them spill.
    auto context = std::make_shared<pdx::EngineContext>();
    context->resultMemory = uint64_t(2) << 20;
    auto rows = pdx::sql::materialize(s.st, {}, nullptr, {}, pdx::sql::SpillPlace{dir.path(), context});
    ASSERT_EQ(rows->rowCount(), 200000);
    std::mt19937 pick(7);
    std::vector<int64_t> order = {0, 1, 199999, 100000, 3};
    for (int i = 0; i < 2000; ++i) order.push_back(int64_t(pick() % 200000));
    for (int64_t n : order) {
        const auto want = expectedRow(n);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(rows->value(n, c), want[size_t(c)]) << "row " << n << " column " << c;
    }
    for (int64_t n = 0; n < rows->rowCount(); ++n) ASSERT_EQ(rows->value(n, 0), Value(n));
    EXPECT_THROW(rows->value(200000, 0), std::exception);
    sqlite3_finalize(s.st);
    s.st = nullptr;
    sqlite3_close(db);
    // The scratch file has no name: nothing is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The address space the process holds now.
rlim_t addressSpaceNow() {
    std::ifstream status("/proc/self/status");
    std::string key;
    rlim_t kb = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kb) break;
    return kb << 10;
}

// A query of the window, through the same connection, whose rows take more than the bound and
// more than the memory the process may take: its rows spill, and every row can be read.
TEST(ResultSpill, AWindowQueryLargerThanMemoryOpens) {
    pdxtest::TempDir dir;
    const pid_t child = pdxtest::spawn([&] {
        const rlim_t limit = addressSpaceNow() + (rlim_t(320) << 20);
        rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
        pdx::sql::Connection connection(dir.path());
        // 3.5 million rows of 100 bytes: 370 MB kept as they come.
        auto out = connection.run(
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3500000) "
            "SELECT n, printf('%090d', n) FROM r");
        if (!out.rows || out.rows->rowCount() != 3500000) return 2;
        for (int64_t r : {int64_t(0), int64_t(1234567), int64_t(3499999)}) {
            char want[100];
            std::snprintf(want, sizeof want, "%090lld", static_cast<long long>(r + 1));
            if (out.rows->value(r, 1) != Value(std::string(want))) return 3;
        }
        return 0;
    });
    EXPECT_EQ(pdxtest::waitFor(child), 0);
}

}  // namespace
