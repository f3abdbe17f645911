// A secondary index's .Y damaged beside a good .X: pdx rebuild, the repair its check names,
// makes it anew, and so does any write, as for a missing .Y; the table's records stay as they
// were and the indexes equal a rebuild afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdxtest::runPdx;

const std::string kJoins = "leonhad_paradoxdriver/src/test/resources/joins/";

struct Damage {
    const char* what;
    size_t keep;       // bytes of the sample's C.Y03 kept
    std::string tail;  // bytes written after them
};

struct Repair {
    const char* what;
    std::vector<std::string> args;  // after "pdx", the folder added as the second
};

class DamagedHintFile : public testing::TestWithParam<std::tuple<Damage, Repair>> {};

TEST_P(DamagedHintFile, IsMadeAnewByARebuildOrAWrite) {
    const auto& [damage, repair] = GetParam();
    pdxtest::TempDir dir("damaged-y");
    for (const char* name : {"A.db", "A.PX", "A.VAL", "B.db", "B.PX", "B.VAL", "C.DB", "C.PX", "C.VAL", "C.X02",
                             "C.Y02", "C.X03", "C.Y03"})
        fs::copy_file(pdxtest::samplePath(kJoins + name), dir / name);
    const std::string y = pdxtest::readFile(dir / "C.Y03");
    pdxtest::writeFile(dir / "C.Y03", y.substr(0, damage.keep) + damage.tail);
    const auto before = pdxtest::readRecords(dir / "C.DB");
    ASSERT_EQ(runPdx({"check", dir.path().string()}).exitStatus, 1) << "the damage is not seen";

    std::vector<std::string> args = repair.args;
    args.insert(args.begin() + 1, dir.path().string());
    const auto r = runPdx(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const auto check = runPdx({"check", dir.path().string()});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    auto expected = before;
    if (repair.args[0] == "sql") expected.push_back({int64_t(7), int64_t(1), pdx::Value{}});
    EXPECT_EQ(pdxtest::readRecords(dir / "C.DB"), expected);
    pdx::Table table(dir / "C.DB");
    for (const auto& idx : pdx::findSecondaryIndexes(dir / "C.DB", table.header()))
        EXPECT_EQ(pdx::readEntries(idx), pdx::buildEntries(table, idx)) << idx.fileName();
}

INSTANTIATE_TEST_SUITE_P(
    Joins, DamagedHintFile,
    testing::Combine(testing::Values(Damage{"empty", 0, ""}, Damage{"garbage", 0, "garbage"},
                                     Damage{"headerCut", 100, ""},
                                     Damage{"headerSizeZero", 2, std::string(2046, '\0')}),
                     testing::Values(Repair{"rebuild", {"rebuild", "C"}},
                                     Repair{"insert", {"sql", "INSERT INTO C (C, A, B) VALUES (7, 1, NULL)"}})),
    [](const auto& info) { return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what; });

// An .X whose header is damaged holds the index's definition, which no rebuild can make
// again: the table is read-only, and the message does not send the user to pdx rebuild,
// which refuses the same way.
TEST(DamagedEntryTable, KeepsTheTableReadOnlyWithoutPromisingARebuild) {
    for (const std::string& bytes : {std::string(), std::string("garbage")}) {
        pdxtest::TempDir dir("damaged-x");
        for (const char* name : {"C.DB", "C.PX", "C.X02", "C.Y02", "C.X03", "C.Y03"})
            fs::copy_file(pdxtest::samplePath(kJoins + name), dir / name);
        pdxtest::writeFile(dir / "C.X02", bytes);
        const auto before = pdxtest::snapshotFolder(dir.path());
        for (const std::vector<std::string>& args : {std::vector<std::string>{"rebuild", dir.path().string(), "C"},
                                                     {"sql", dir.path().string(), "DELETE FROM C"}}) {
            const auto r = runPdx(args);
            EXPECT_EQ(r.exitStatus, 1) << args[0];
            EXPECT_NE(r.err.find("C.X02"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("pdx rebuild でも作り直せません"), std::string::npos) << r.err;
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
        EXPECT_EQ(pdxtest::readRecords(dir / "C.DB").size(), 3u);
    }
}

}  // namespace
