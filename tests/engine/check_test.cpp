// checkTable finds nothing wrong in real tables and names the fault in damaged copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/blob_store.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "  " + l + "\n";
    return s;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Real samples that are not clean, and the part of the line each problem gives.
const std::map<std::string, std::vector<std::string>>& knownFaults() {
    static const std::map<std::string, std::vector<std::string>> faults = {
        {"teverett_paradoxReader/src/test/resources/examples/MEMBRE.DB",
         {"MEMBRE.MB がありません", "MEMBRE.PX がありません"}},
        // Keyed tables whose repositories left out the primary index.
        {"celebithil_Rparadox/inst/extdata/biolife.db", {"biolife.PX がありません"}},
        {"celebithil_Rparadox/inst/extdata/country.db", {"country.PX がありません"}},
        {"celebithil_Rparadox/inst/extdata/TypSammlung.DB", {"TypSammlung.PX がありません"}},
        {"grigoryvp_pyparadox/test.db", {"test.PX がありません"}},
        {"leonhad_paradoxdriver/src/test/resources/areas/STATES.DB", {"STATES.PX がありません"}},
        // Its secondary index was made before seven records were added.
        {"delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/events.db",
         {"events.xg0: セカンダリインデックスが古くなっています（23 レコードに 16 項目"}},
        // Its record 3 holds Id 4, which its lookup table joina does not: a record that breaks
        // its .VAL, which is no damage but is reported.
        {"leonhad_paradoxdriver/src/test/resources/joins/joinb.db",
         {"レコード 3、フィールド「Id」: 参照表の規則: 値 4 は参照表 joina.db の最初のフィールドにありません"}},
        // Its BirthDay's picture "  .  ." (spaces and dots) fits no date as it is typed, and its
        // two records hold dates: records that break its .VAL.
        {"delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/Firstb.db",
         {"レコード 1、フィールド「BirthDay」: 書式の規則: 値 1981-07-22 は書式「  .  .」に合いません",
          "レコード 2、フィールド「BirthDay」: 書式の規則: 値 1982-02-20 は書式「  .  .」に合いません"}},
        // Declares code page 936, but its memos are cp1251 text.
        {"leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB",
         {"コードページ 936 として正しくありません"}},
    };
    return faults;
}

class SampleCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleCheck, FindsOnlyWhatIsReallyWrong) {
    auto problems = pdx::checkTable(pdxtest::samplePath(GetParam()));
    auto known = knownFaults().find(GetParam());
    if (known == knownFaults().end()) {
        EXPECT_TRUE(problems.empty()) << joined(problems);
        return;
    }
    for (const auto& part : known->second) EXPECT_TRUE(anyContains(problems, part)) << part << "\n" << joined(problems);
    for (const auto& line : problems) {
        bool expected = false;
        for (const auto& part : known->second) expected |= line.find(part) != std::string::npos;
        EXPECT_TRUE(expected) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleCheck, ::testing::ValuesIn(pdxtest::allSampleTables()),
                         [](const auto& info) { return pdxtest::testNameOf(info.param); });

TEST(CheckNotes, AnUnknownCollationIsANoteNotAProblem) {
    pdxtest::TempDir dir("chk");
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.sortOrder = 0xB7;
    o.sortOrderName = "intl";
    pdx::createTable(dir / "INTL.DB", {pdx::Field{"Name", pdx::FieldType::Alpha, 10}}, o);
    std::vector<std::string> notes;
    auto problems = pdx::checkTable(dir / "INTL.DB", &notes);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_TRUE(anyContains(notes, "intl")) << joined(notes);
}

TEST(CheckNotes, AKnownCollationChecksTheKeyOrder) {
    std::vector<std::string> notes;
    auto problems =
        pdx::checkTable(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/HERCULES.DB"), &notes);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_FALSE(anyContains(notes, "ANSII850")) << joined(notes);
}

// --- damaged copies

const char* kOrders = "leonhad_paradoxdriver/src/test/resources/db/ORDERS.DB";      // keyed, 8 blocks, .PX
const char* kCustomer = "leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.DB";  // code page 1252
const char* kEvents = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/events.db";  // memos

// Edits a whole file in memory.
void edit(const std::filesystem::path& p, const std::function<void(std::string&)>& change) {
    std::string bytes = pdxtest::readFile(p);
    change(bytes);
    pdxtest::writeFile(p, bytes);
}

std::filesystem::path companion(const std::filesystem::path& db, const char* ext) {
    return *pdx::findCompanion(db, ext);
}

uint64_t blockStart(const std::filesystem::path& db, uint16_t n) {
    pdx::File f(db);
    auto h = pdx::readTableHeader(f);
    return pdx::blockOffset(h, n);
}

// Appends blocks to the file, linked as `next` says, and counts them in the header.
void appendBlocks(const std::filesystem::path& db, const std::vector<uint16_t>& next) {
    edit(db, [&](std::string& b) {
        auto* h = reinterpret_cast<uint8_t*>(b.data());
        const uint16_t blocks = pdx::le16(h + 0x0C);
        const size_t size = size_t(h[5]) * 1024;
        b.resize(pdx::le16(h + 2) + size_t(blocks) * size);
        for (uint16_t link : next) {
            std::string block(size, '\0');
            pdx::putLe16(reinterpret_cast<uint8_t*>(block.data()), link);
            b += block;
        }
        pdx::putLe16(reinterpret_cast<uint8_t*>(b.data()) + 0x0C, uint16_t(blocks + next.size()));
    });
}

// Frees, through the blob store, the first memo that lives in a slot of the .MB.
void freeFirstSlotMemo(const std::filesystem::path& db) {
    pdx::BlobLeader leader;
    {
        pdx::Table t(db);
        const int field = t.schema().indexOf("Event_Description");
        for (int64_t r = 0; r < t.recordCount() && leader.length == 0; ++r) {
            auto raw = t.rawRecord(r);
            auto l = pdx::decodeBlobLeader(t.schema().fields[size_t(field)],
                                           reinterpret_cast<const uint8_t*>(raw.data()) + t.offsets()[size_t(field)]);
            if (!l.isNull() && !l.isInline() && l.index < 64) leader = l;
        }
    }
    ASSERT_GT(leader.length, 0u) << "the sample has no memo in a slot";
    pdx::Transaction tx(db, pdx::defaultContext());
    pdx::BlobStore store(tx, tx.addFile(companion(db, ".MB")));
    leader.inlineBytes = {};
    store.release(leader);
    tx.commit();
}

struct Damage {
    const char* name;
    const char* sample;
    std::function<void(const std::filesystem::path&)> apply;
    const char* expected;
};

std::vector<Damage> damages() {
    using P = const std::filesystem::path&;
    return {
        {"RecordCountOff", kOrders, [](P db) { pdxtest::patchLe32(db, 0x06, 225); },
         "ヘッダのレコード数は 225 ですが、ブロックには 224 件あります"},
        {"WrongLastBlock", kOrders, [](P db) { pdxtest::patchLe16(db, 0x10, 3); },
         "最後のブロックが 3 ですが、連鎖はブロック 8 で終わっています"},
        {"BlocksInUseOff", kOrders, [](P db) { pdxtest::patchLe16(db, 0x0A, 7); },
         "使用中のブロックが 7 個ですが、連鎖には 8 個あります"},
        {"FreeListCycle", kOrders,
         [](P db) {
             appendBlocks(db, {10, 9});
             pdxtest::patchLe16(db, 0x4D, 9);
         },
         "空きブロック 9 がもう一度現れます（空きブロックの一覧が循環しています）"},
        {"BlockFreeAndInChain", kOrders, [](P db) { pdxtest::patchLe16(db, 0x4D, 4); },
         "ブロック 4 が連鎖と空きブロックの一覧の両方にあります"},
        {"UnaccountedBlock", kOrders, [](P db) { appendBlocks(db, {0}); },
         "連鎖にも空きブロックの一覧にもないブロックが 1 個あります: 9"},
        {"ChainCycle", kOrders, [](P db) { pdxtest::patchLe16(db, blockStart(db, 8), 2); },
         "連鎖のブロック 2 がもう一度現れます"},
        {"ChainPastFileBlocks", kOrders, [](P db) { pdxtest::patchLe16(db, blockStart(db, 8), 40); },
         "連鎖のブロック 40 がヘッダの数えるブロック 8 個を越えています"},
        {"FileCutShort", kOrders, [](P db) { pdxtest::truncateFile(db, blockStart(db, 7)); },
         "ファイルの終わりを越えています"},
        {"KeysOutOfOrder", kOrders,
         [](P db) {
             // Swaps the keys of records 2 and 3 (the first field, 8 bytes).
             const uint64_t r2 = blockStart(db, 1) + 6 + 71, r3 = r2 + 71;
             std::string a = pdxtest::readFile(db).substr(r2, 8), b = pdxtest::readFile(db).substr(r3, 8);
             pdxtest::patchBytes(db, r2, b);
             pdxtest::patchBytes(db, r3, a);
         },
         "レコード 3 (ブロック 1) のキーが前のレコードより前に来ます"},
        {"DuplicateKey", kOrders,
         [](P db) {
             const uint64_t r1 = blockStart(db, 1) + 6;
             pdxtest::patchBytes(db, r1 + 71, pdxtest::readFile(db).substr(r1, 8));
         },
         "レコード 2 のキーが前のレコードと同じです"},
        {"TextNotInCodePage", kCustomer, [](P db) { pdxtest::patchBytes(db, blockStart(db, 1) + 6 + 4, "L\x81"); },
         "レコード 1、フィールド「FirstName」"},
        {"IndexEntryWrongCount", kOrders,
         [](P db) {
             // Level 1 is the single root block 1; entry 2's count follows its 8-byte key and block number.
             const auto px = companion(db, ".PX");
             pdxtest::patchBytes(px, blockStart(px, 1) + 6 + 14 + 8 + 2, std::string("\x80\x05", 2));
         },
         "主索引: 第 1 段の項目 2 はレコードを 5 件としていますが"},
        {"IndexEntryWrongBlock", kOrders,
         [](P db) {
             const auto px = companion(db, ".PX");
             pdxtest::patchBytes(px, blockStart(px, 1) + 6 + 8, std::string("\x80\x07", 2));
         },
         "主索引: 第 1 段の項目 1 はブロック 7 を指していますが"},
        {"IndexCountOff", kOrders, [](P db) { pdxtest::patchLe32(companion(db, ".PX"), 0x06, 9); },
         "ヘッダの項目数は 9 ですが、8 項目あります"},
        {"IndexMissing", kOrders, [](P db) { std::filesystem::remove(companion(db, ".PX")); },
         "主索引 ORDERS.PX がありません"},
        {"MemoAtAFreedSlot", kEvents, freeFirstSlotMemo, "スロットが空か削除されています"},
        {"BlobFileMissing", kEvents, [](P db) { std::filesystem::remove(companion(db, ".MB")); },
         "値のファイル events.MB がありません"},
        {"NotATable", kOrders, [](P db) { pdxtest::truncateFile(db, 40); }, "Paradox のテーブルにしては短すぎます"},
    };
}

class DamagedCheck : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCheck, NamesTheFault) {
    const Damage& d = GetParam();
    pdxtest::TempDir dir("check");
    auto db = pdxtest::copyTable(pdxtest::samplePath(d.sample), dir.path());
    // The faults here are in the table and its .PX and .MB; a secondary index that lags behind
    // (events.xg0) is another case.
    for (const auto& p : std::filesystem::directory_iterator(dir.path()))
        if (pdx::isSecondaryIndexExtension(p.path().extension().string())) std::filesystem::remove(p.path());
    ASSERT_TRUE(pdx::checkTable(db).empty()) << "the copy is not clean before the damage";
    d.apply(db);
    auto problems = pdx::checkTable(db);
    EXPECT_TRUE(anyContains(problems, d.expected)) << "wanted: " << d.expected << "\ngot:\n" << joined(problems);
    const std::string table = db.stem().string() + ": ";
    for (const auto& line : problems) EXPECT_EQ(line.rfind(table, 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCheck, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a sort order known here, the order of a text index is checked as strictly as its
// entries: two stored entries in each other's place are a problem, and an index in its order
// leaves no note that its order was not checked.
TEST(CheckNotes, AKnownCollationChecksTheOrderOfTextIndexes) {
    struct Case {
        std::string table, index;
        bool swapFirstTwo;
    };
    const std::string myData = "delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/";
    const std::vector<Case> cases = {
        {myData + "Sort.db", "Sort.XG1", false},                                            // DBWINUS0
        {myData + "Sort.db", "Sort.XG1", true},                                             // DBWINUS0
        {myData + "SearchIndex.db", "SearchIndex.XG1", true},                               // descending
        {"leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.DB", "CUSTOMER.X06", true},  // ANSII850
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index + (c.swapFirstTwo ? " swapped" : ""));
        pdxtest::TempDir dir("chk");
        auto db = pdxtest::copyTable(pdxtest::samplePath(c.table), dir.path());
        const auto x = dir.path() / c.index;
        if (c.swapFirstTwo) {
            const pdx::TableHeader h = pdx::readIndexFileHeader(pdx::File(x));
            edit(x, [&](std::string& b) {
                const size_t first = h.headerSize + size_t(h.firstBlock - 1) * size_t(h.blockSize()) + 6;
                std::swap_ranges(b.begin() + long(first), b.begin() + long(first + h.recordSize),
                                 b.begin() + long(first + h.recordSize));
            });
        }
        std::vector<std::string> notes;
        auto problems = pdx::checkTable(db, &notes);
        EXPECT_FALSE(anyContains(notes, c.index)) << joined(notes);
        if (c.swapFirstTwo)
            EXPECT_TRUE(anyContains(problems, c.index + ": セカンダリインデックスが古くなっています"))
                << joined(problems);
        else
            EXPECT_TRUE(problems.empty()) << joined(problems);
    }
}

// Text the sort order cannot place against its neighbour (a digit before a capital under
// DBWINUS0) leaves the index's order unchecked: a note, with the entries still compared.
TEST(CheckNotes, AnIndexOrderTheCollationCannotTellIsANote) {
    pdxtest::TempDir dir("chk");
    auto db = pdxtest::copyTable(
        pdxtest::samplePath("delphi-pascal-archive_database-samples/DataBase_Samples/_my_data/Sort.db"), dir.path());
    auto replace = [](std::string& b, const std::string& from, const std::string& to) {
        const size_t at = b.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        b.replace(at, from.size(), to);
    };
    edit(db, [&](std::string& b) { replace(b, "Korolev", "9orolev"); });
    edit(dir.path() / "Sort.XG1", [&](std::string& b) { replace(b, "KOROLEV", "9OROLEV"); });
    // The entry is its block's first: the .YG1 names it too.
    edit(dir.path() / "Sort.YG1", [&](std::string& b) { replace(b, "KOROLEV", "9OROLEV"); });
    std::vector<std::string> notes;
    auto problems = pdx::checkTable(db, &notes);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_TRUE(anyContains(notes, "Sort.XG1: 並びは検査していません")) << joined(notes);
    EXPECT_TRUE(anyContains(notes, "「9」")) << joined(notes);
    // An entry that differs is still a problem.
    edit(dir.path() / "Sort.XG1", [&](std::string& b) { replace(b, "9OROLEV", "9OROLEW"); });
    EXPECT_TRUE(anyContains(pdx::checkTable(db), "Sort.XG1: セカンダリインデックスが古くなっています"));
}

}  // namespace
