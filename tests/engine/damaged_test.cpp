// Damaged copies of real tables: every fault must surface as pdx::FormatError naming the
// damaged file, never as a crash, a hang or another kind of exception.
#include <gtest/gtest.h>

#include <functional>

#include "engine/error.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/error_of.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* kOrders = "leonhad_paradoxdriver/src/test/resources/db/ORDERS.DB";          // 7.x, 8 full 2 KiB blocks
const char* kAreaCodes = "leonhad_paradoxdriver/src/test/resources/areas/AREACODE.DB";  // 3.0, tight header, 27 blocks
const char* kCustomer = "leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.DB";      // memos, one in a type-2 block
const char* kHercules = "leonhad_paradoxdriver/src/test/resources/db/HERCULES.DB";      // memos in a type-3 block
const char* kLong = "leonhad_paradoxdriver/src/test/resources/fields/long.db";          // 5.x, one block, 3 records

// Opens the table and reads every value of every record, blobs included.
void readEverything(const fs::path& db) {
    pdx::Table t(db);
    for (int64_t r = 0; r < t.recordCount(); ++r) (void)t.record(r);
}

// Expects readEverything to fail with a FormatError whose message names `file` (and
// `fragment` when given). Returns the message.
std::string expectFormatError(const fs::path& db, const fs::path& file, const std::string& fragment = "") {
    try {
        readEverything(db);
    } catch (const pdx::FormatError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(file.filename().string()), std::string::npos) << m;
        if (!fragment.empty()) {
            EXPECT_NE(m.find(fragment), std::string::npos) << m;
        }
        EXPECT_EQ(m.find('\n'), std::string::npos) << "a message is one line: " << m;
        return m;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected pdx::FormatError, got " << typeid(e).name() << ": " << e.what();
        return "";
    }
    ADD_FAILURE() << "the damaged table " << db << " read without error";
    return "";
}

uint64_t blockStart(const fs::path& db, uint16_t number) {
    uint16_t headerSize = pdxtest::readLe16(db, 0x02);
    uint32_t blockSize = uint32_t(pdxtest::readBytes(db, 0x05, 1)[0]) * 1024;
    return headerSize + uint64_t(number - 1) * blockSize;
}

// --- truncation ------------------------------------------------------------------------

struct Cut {
    const char* name;
    const char* sample;
    // Where to cut, given the copied table's path.
    std::function<uint64_t(const fs::path&)> at;
};

uint64_t lastBlockRecordsMiddle(const fs::path& db) {
    uint16_t lastBlock = pdxtest::readLe16(db, 0x10);
    uint16_t recordSize = pdxtest::readLe16(db, 0x00);
    int16_t addDataSize = int16_t(pdxtest::readLe16(db, blockStart(db, lastBlock) + 4));
    return blockStart(db, lastBlock) + 6 + uint64_t(addDataSize) / 2 + recordSize / 2;
}

const Cut kCuts[] = {
    {"EmptyFile", kOrders, [](const fs::path&) { return 0; }},
    {"InsideFixedHeader7x", kOrders, [](const fs::path&) { return 40; }},
    {"InsideFixedHeader3x", kAreaCodes, [](const fs::path&) { return 0x50; }},
    {"InsideFieldDescriptors7x", kOrders, [](const fs::path&) { return 0x78 + 7; }},
    {"InsideFieldNames7x", kOrders, [](const fs::path&) { return 0x200; }},
    {"InsideVariableHeader3x", kAreaCodes, [](const fs::path&) { return 150; }},
    {"BeforeBlock1Header7x", kOrders, [](const fs::path& db) { return blockStart(db, 1); }},
    {"InsideBlock1Header7x", kOrders, [](const fs::path& db) { return blockStart(db, 1) + 3; }},
    {"InsideBlock1Header3x", kAreaCodes, [](const fs::path& db) { return blockStart(db, 1) + 5; }},
    {"InsideBlock1Records7x", kOrders, [](const fs::path& db) { return blockStart(db, 1) + 6 + 100; }},
    {"InsideLastBlockRecords7x", kOrders, lastBlockRecordsMiddle},
    {"InsideLastBlockRecords3x", kAreaCodes, lastBlockRecordsMiddle},
};

class TruncatedTable : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncatedTable, IsAFormatErrorNamingTheFile) {
    const Cut& c = GetParam();
    pdxtest::TempDir dir("trunc");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(c.sample), dir.path());
    uint64_t at = c.at(db);
    ASSERT_LT(at, fs::file_size(db));
    pdxtest::truncateFile(db, at);
    expectFormatError(db, db);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedTable, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.name); });

// A final block cut after its last record is what one real table (ZIPCODES.DB) looks like:
// that must still read.
TEST(TruncatedTableTail, ShortFinalBlockAfterItsRecordsStillReads) {
    pdxtest::TempDir dir("trunc");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(kAreaCodes), dir.path());
    uint16_t lastBlock = pdxtest::readLe16(db, 0x10);
    int16_t addDataSize = int16_t(pdxtest::readLe16(db, blockStart(db, lastBlock) + 4));
    uint16_t recordSize = pdxtest::readLe16(db, 0x00);
    pdxtest::truncateFile(db, blockStart(db, lastBlock) + 6 + uint64_t(addDataSize) + recordSize);
    EXPECT_NO_THROW(readEverything(db));
}

// --- damaged headers and block chains ----------------------------------------------------

struct Damage {
    const char* name;
    const char* sample;
    std::function<void(const fs::path& db)> apply;
    const char* fragment;  // a word the message must hold ("" = only the file name)
};

auto setLe16(uint64_t offset, uint16_t v) {
    return [=](const fs::path& db) { pdxtest::patchLe16(db, offset, v); };
}
auto setByte(uint64_t offset, uint8_t v) {
    return [=](const fs::path& db) { pdxtest::patchBytes(db, offset, std::string(1, char(v))); };
}
// Sets one of the three 16-bit words of a block header: 0 next, 1 prev, 2 addDataSize.
auto setBlockWord(uint16_t block, int word, uint16_t v) {
    return [=](const fs::path& db) { pdxtest::patchLe16(db, blockStart(db, block) + 2 * word, v); };
}

const Damage kDamages[] = {
    // header fields
    {"RecordSizeOneMore", kOrders, setLe16(0x00, 72), "レコードの大きさ"},
    {"RecordSizeZero", kOrders, setLe16(0x00, 0), "レコードの大きさ"},
    {"RecordSizeLargerThanBlock", kOrders, setLe16(0x00, 0xFFFF), "レコードの大きさ"},
    {"RecordSize3xOneLess", kAreaCodes, setLe16(0x00, 105), "レコードの大きさ"},
    {"HeaderSizeBelowFixedPart", kOrders, setLe16(0x02, 0x10), "ヘッダの大きさ"},
    {"HeaderSizePastEndOfFile", kOrders, setLe16(0x02, 0xFFFF), "ヘッダの大きさ"},
    {"HeaderSizeCutsFieldNames", kOrders, setLe16(0x02, 0x100), "ヘッダ"},
    {"HeaderSize3xCutsFieldNames", kAreaCodes, setLe16(0x02, 0xA0), "ヘッダ"},
    {"BlockSizeZero", kOrders, setByte(0x05, 0), "ブロックの大きさ"},
    {"BlockSizeTooLarge", kOrders, setByte(0x05, 33), "ブロックの大きさ"},
    {"BlockSizeHalved", kOrders, setByte(0x05, 1), ""},
    {"BlockSizeDoubled3x", kAreaCodes, setByte(0x05, 2), ""},
    {"FieldCountZero", kOrders, setLe16(0x21, 0), "フィールドの数"},
    {"FieldCountTooLarge", kOrders, setLe16(0x21, 256), "フィールドの数"},
    {"FieldCountOneMore", kOrders, setLe16(0x21, 12), ""},
    {"FieldCountOneLess3x", kAreaCodes, setLe16(0x21, 5), ""},
    {"KeyFieldsExceedFields", kOrders, setLe16(0x23, 12), "キーのフィールドの数"},
    {"KeyedTableWithoutKey", kOrders, setLe16(0x23, 0), "キー"},
    {"UnknownFieldType", kOrders, setByte(0x78, 0x07), "型"},
    {"FieldTypeAboveLast", kOrders, setByte(0x78 + 2 * 3, 0x19), "型"},
    {"FieldType3x", kAreaCodes, setByte(0x58, 0x11), "型"},
    {"AlphaOfSizeZero", kOrders, setByte(0x78 + 2 * 4 + 1, 0), "大きさ"},
    {"VersionTooOld", kOrders, setByte(0x39, 2), "バージョン"},
    {"VersionTooNew", kOrders, setByte(0x39, 13), "バージョン"},
    {"Version7xReadAs3x", kOrders, setByte(0x39, 3), ""},
    {"FileTypePrimaryIndex", kOrders, setByte(0x04, 1), ""},
    {"FileTypeUnknown", kOrders, setByte(0x04, 9), "ファイルの種類"},
    // block chain
    {"FirstBlockOutOfRange", kOrders, setLe16(0x0E, 9), "範囲の外"},
    {"NextOutOfRange", kOrders, setBlockWord(1, 0, 200), "範囲の外"},
    {"NextPastEndOfFile", kOrders,
     [](const fs::path& db) {
         pdxtest::patchLe16(db, 0x0C, 20);  // claim 20 blocks; the file holds 8
         pdxtest::patchLe16(db, blockStart(db, 8), 12);
     },
     "終わりを越えて"},
    {"CycleBackToBlock3", kOrders, setBlockWord(8, 0, 3), "2 度"},
    {"CycleOntoItself", kAreaCodes, setBlockWord(5, 0, 5), "2 度"},
    {"WrongPrevLink", kOrders, setBlockWord(2, 1, 5), "前のブロック"},
    {"FirstBlockHasPrev", kOrders, setBlockWord(1, 1, 8), "前のブロック"},
    {"WrongPrevLink3x", kAreaCodes, setBlockWord(27, 1, 25), "前のブロック"},
    {"RecordAreaNotMultipleOfRecordSize", kOrders, setBlockWord(3, 2, 71 * 27 + 1), "倍数"},
    {"RecordAreaBeyondCapacity", kOrders, setBlockWord(3, 2, 71 * 40), "までです"},
    {"RecordAreaNegative", kOrders, setBlockWord(3, 2, uint16_t(-5)), "レコード領域"},
    // record count against the blocks
    {"RecordCountOneMore", kOrders, [](const fs::path& db) { pdxtest::patchLe32(db, 0x06, 225); }, "レコード数"},
    {"RecordCountOneLess", kOrders, [](const fs::path& db) { pdxtest::patchLe32(db, 0x06, 223); }, "レコード数"},
    {"RecordCountHuge3x", kAreaCodes, [](const fs::path& db) { pdxtest::patchLe32(db, 0x06, 0x7FFFFFFF); },
     "レコード数"},
    {"EmptyChainWithRecords", kOrders, setLe16(0x0E, 0), "レコード数"},
};

class DamagedTable : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTable, IsAFormatErrorNamingTheFile) {
    const Damage& d = GetParam();
    pdxtest::TempDir dir("damage");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(d.sample), dir.path());
    ASSERT_NO_THROW(readEverything(db)) << "the undamaged copy must read";
    d.apply(db);
    expectFormatError(db, db, d.fragment);
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedTable, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// A primary index given the name of a table is refused as such.
TEST(DamagedTableKind, PrimaryIndexUnderATableName) {
    pdxtest::TempDir dir("kind");
    fs::path db = dir / "ORDERS.DB";
    fs::copy_file(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/ORDERS.PX"), db);
    expectFormatError(db, db, "主索引");
}

// A stored code page iconv does not know: a ValueError naming the file (the code page can
// be overridden), and the override reads the table.
TEST(DamagedTableKind, UnknownStoredCodePage) {
    pdxtest::TempDir dir("cp");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(kOrders), dir.path());
    pdxtest::patchLe16(db, 0x6A, 778);
    try {
        pdx::Table t(db);
        FAIL() << "code page 778 accepted";
    } catch (const pdx::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("ORDERS.DB"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("778"), std::string::npos) << e.what();
    }
    pdx::Table overridden(db, pdx::Table::Options{437});
    EXPECT_EQ(overridden.recordCount(), 224);
}

// --- record counts the blocks cannot back ------------------------------------------------

// A header whose record count its file's blocks cannot hold, or that counts records without a
// first block, is refused when the table opens, before anything is sized by the count or a
// record looked up. The message is what reading the chain says of it, as for any other read.
struct Unbacked {
    const char* name;
    const char* sample;
    std::function<void(const fs::path& db)> apply;
    const char* message;  // what follows the file name
};

auto setCount(uint32_t n) {
    return [=](const fs::path& db) { pdxtest::patchLe32(db, 0x06, n); };
}

const Unbacked kUnbacked[] = {
    {"CountHuge7x", kOrders, setCount(0x7FFFFFFF),
     "ヘッダのレコード数は 2147483647 ですが、ブロックには 224 件あります"},
    {"CountHuge3x", kAreaCodes, setCount(0x7FFFFFFF),
     "ヘッダのレコード数は 2147483647 ですが、ブロックには 239 件あります"},
    {"CountAllBits", kLong, setCount(0xFFFFFFFF), "ヘッダのレコード数は 4294967295 ですが、ブロックには 3 件あります"},
    // 8 full blocks: one record more than they hold.
    {"CountOnePastFullBlocks", kOrders, setCount(225), "ヘッダのレコード数は 225 ですが、ブロックには 224 件あります"},
    // 27 blocks of 9: 243 at most.
    {"CountPastCapacity3x", kAreaCodes, setCount(244), "ヘッダのレコード数は 244 ですが、ブロックには 239 件あります"},
    {"NoFirstBlock", kOrders, setLe16(0x0E, 0), "ヘッダのレコード数は 224 ですが、ブロックには 0 件あります"},
    {"NoFirstBlock3x", kAreaCodes, setLe16(0x0E, 0), "ヘッダのレコード数は 239 ですが、ブロックには 0 件あります"},
    {"NoBlocksAtAll", kOrders, setLe16(0x0C, 0), "ブロック 1 は範囲の外です（テーブルのブロックは 0 個）"},
    // The last block cut after 10 of its 28 records.
    {"LastBlockCut", kOrders, [](const fs::path& db) { pdxtest::truncateFile(db, blockStart(db, 8) + 6 + 10 * 71); },
     "ブロック 8 が途中で切れています: レコードがファイルの終わりを越えています"},
    // The header claims 20 blocks; the file holds 8.
    {"BlocksBeyondTheFile", kOrders,
     [](const fs::path& db) {
         pdxtest::patchLe16(db, 0x0C, 20);
         pdxtest::patchLe32(db, 0x06, 20 * 28);
     },
     "ヘッダのレコード数は 560 ですが、ブロックには 224 件あります"},
};

class UnbackedCount : public ::testing::TestWithParam<Unbacked> {};

TEST_P(UnbackedCount, IsRefusedWhenTheTableOpens) {
    const Unbacked& u = GetParam();
    pdxtest::TempDir dir("unbacked");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(u.sample), dir.path());
    u.apply(db);
    const std::string expected = db.string() + ": " + u.message;
    try {
        pdx::Table t(db);
        ADD_FAILURE() << "opened with " << t.recordCount() << " records";
    } catch (const pdx::FormatError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // The writer opens the table the same way.
    try {
        pdx::TableWriter w(db);
        ADD_FAILURE() << "the writer opened it";
    } catch (const pdx::FormatError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, UnbackedCount, ::testing::ValuesIn(kUnbacked),
                         [](const ::testing::TestParamInfo<Unbacked>& i) { return std::string(i.param.name); });

// The message of what reading record `index` of `t` throws; "" when it reads.
std::string readError(const pdx::Table& t, int64_t index) {
    try {
        (void)t.record(index);
    } catch (const pdx::FormatError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a FormatError: ") + e.what();
    }
    return "";
}

// Damage found lazily stays found: every later read that needs it says the same, and none reads
// past the records the chain holds.
TEST(DamageFoundLater, EveryReadAfterItSaysTheSame) {
    struct Case {
        const char* name;
        const char* sample;
        std::function<void(const fs::path&)> apply;
        int64_t readable;  // a record that still reads (-1: none, the chain's end is met at once)
        int64_t index;     // a record the damage keeps from being read
        const char* message;
    };
    const Case cases[] = {
        // One block with room to spare: the count passes the header, the chain ends first.
        {"CountOneMore", kLong, setCount(4), -1, 3, "ヘッダのレコード数は 4 ですが、ブロックには 3 件あります"},
        {"CountWithinCapacity3x", kAreaCodes, setCount(243), 0, 239,
         "ヘッダのレコード数は 243 ですが、ブロックには 239 件あります"},
        {"WrongPrevLink", kOrders, setBlockWord(2, 1, 5), 27, 28,
         "ブロック 2 の前のブロックが 1 でなく 5 になっています"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pdxtest::TempDir dir("later");
        fs::path db = pdxtest::copyTable(pdxtest::samplePath(c.sample), dir.path());
        c.apply(db);
        const pdx::Table t(db);
        const std::string expected = db.string() + ": " + c.message;
        if (c.readable >= 0) {
            EXPECT_EQ(readError(t, c.readable), "");
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(readError(t, c.index), expected) << "read " << i + 1;
        if (c.readable >= 0) {
            EXPECT_EQ(readError(t, c.readable), "") << "a record before the damage";
        }
        EXPECT_EQ(readError(t, t.recordCount() - 1), expected);
        EXPECT_EQ(errorOf([&] { t.blocks(); }), expected);
    }
}

// A table damaged while it is open is refused by its next read, and by every one after it,
// until its files change again.
TEST(DamageFoundLater, AHeaderDamagedUnderAnOpenTableIsRefusedUntilMended) {
    pdxtest::TempDir dir("under");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(kOrders), dir.path());
    const std::string pristine = pdxtest::readFile(db);
    const pdx::Table t(db);
    ASSERT_EQ(readError(t, 0), "");
    for (const auto& [offset, word] : {std::pair{0x06, 0x7FFFFFFFu}, std::pair{0x0E, 0u}}) {
        SCOPED_TRACE(offset);
        if (offset == 0x06)
            pdxtest::patchLe32(db, offset, word);
        else
            pdxtest::patchLe16(db, offset, uint16_t(word));
        const std::string expected = errorOf([&] { pdx::Table fresh(db); });  // what opening it afresh says
        ASSERT_NE(expected, "(no error)");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(readError(t, 0), expected) << "read " << i + 1;
            EXPECT_EQ(readError(t, 100), expected) << "read " << i + 1;
        }
        pdxtest::writeFile(db, pristine);
        EXPECT_EQ(readError(t, 0), "");
        EXPECT_EQ(readError(t, 223), "");
    }
}

// Any single byte of the fixed header set to a few values: the table reads, or the failure is
// a pdx error naming the file. (Encryption bytes may make it a password-protected table, the
// code page bytes one in a code page iconv does not know.)
TEST(DamagedHeaderSweep, EveryFixedHeaderByteGivesAReadOrANamedError) {
    pdxtest::TempDir dir("sweep");
    const fs::path original = pdxtest::copyTable(pdxtest::samplePath(kLong), dir.path());
    const std::string pristine = pdxtest::readFile(original);
    const fs::path sub = dir / "copy";
    fs::create_directory(sub);
    const fs::path db = pdxtest::copyTable(original, sub);
    for (uint64_t offset = 0; offset < 0x78; ++offset) {
        for (int mode = 0; mode < 3; ++mode) {
            std::string bytes = pristine;
            auto& b = bytes[offset];
            b = mode == 0 ? char(0) : mode == 1 ? char(0xFF) : char(uint8_t(b) ^ 0x80);
            pdxtest::writeFile(db, bytes);
            try {
                readEverything(db);
            } catch (const pdx::FormatError& e) {
                EXPECT_NE(std::string(e.what()).find(db.filename().string()), std::string::npos) << e.what();
            } catch (const pdx::ValueError& e) {
                EXPECT_TRUE(offset == 0x6A || offset == 0x6B) << "byte " << offset << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find(db.filename().string()), std::string::npos) << e.what();
            } catch (const pdx::EncryptedError& e) {
                EXPECT_NE(std::string(e.what()).find(db.filename().string()), std::string::npos) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << offset << " mode " << mode << ": " << typeid(e).name() << ": " << e.what();
            }
        }
    }
}

// --- damaged blob files -----------------------------------------------------------------

// Where the 10-byte tail of a blob field lies in the file, for the first record whose
// value is longer than its leader.
struct BlobSpot {
    uint64_t tailOffset = 0;  // in the .DB
    uint32_t mbOffset = 0;    // block offset in the .MB
    uint8_t index = 0;
};

BlobSpot findStoredBlob(const fs::path& db, int field, bool singleBlock) {
    pdx::Table t(db);
    const auto& f = t.schema().fields.at(size_t(field));
    for (const auto& b : t.blocks()) {
        for (int i = 0; i < b.records; ++i) {
            std::string_view raw = t.rawRecord(b.firstRecord + i);
            auto leader =
                pdx::decodeBlobLeader(f, reinterpret_cast<const uint8_t*>(raw.data()) + t.offsets()[size_t(field)]);
            if (leader.isNull() || leader.isInline() || (leader.index == 0xFF) != singleBlock) continue;
            BlobSpot s;
            s.tailOffset = pdx::blockOffset(t.header(), b.number) + 6 + uint64_t(i) * t.header().recordSize +
                           uint64_t(t.offsets()[size_t(field)]) + uint64_t(f.leaderSize());
            s.mbOffset = leader.offset;
            s.index = leader.index;
            return s;
        }
    }
    throw std::runtime_error("no stored blob in " + db.string());
}

fs::path mbOf(const fs::path& db) {
    auto p = pdx::findCompanion(db, ".MB");
    if (!p) throw std::runtime_error("no .MB beside " + db.string());
    return *p;
}

struct BlobDamage {
    const char* name;
    const char* sample;
    int field;
    bool singleBlock;
    // Damages the copy; `spot` tells where the blob of the first stored value is.
    std::function<void(const fs::path& db, const fs::path& mb, const BlobSpot& spot)> apply;
    bool namesMb;  // the message names the .MB (else the .DB)
    const char* fragment;
};

const BlobDamage kBlobDamages[] = {
    {"PointerPastEndOfMb", kCustomer, 8, true,
     [](const fs::path& db, const fs::path&, const BlobSpot& s) {
         pdxtest::patchLe32(db, s.tailOffset, (0x400000u) | s.index);
     },
     true, "終わり"},
    {"PointerNotOnABlock", kCustomer, 8, true,
     [](const fs::path& db, const fs::path&, const BlobSpot& s) {
         pdxtest::patchLe32(db, s.tailOffset, (s.mbOffset + 0x100) | s.index);
     },
     true, "位置"},
    {"PointerAtHeaderBlock", kCustomer, 8, true,
     [](const fs::path& db, const fs::path&, const BlobSpot& s) { pdxtest::patchLe32(db, s.tailOffset, s.index); },
     true, "位置"},
    {"SingleBlockHasFreeType", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) { pdxtest::patchBytes(mb, s.mbOffset, "\x04"); }, true,
     "種類"},
    {"SingleBlockHasSubAllocatedType", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) { pdxtest::patchBytes(mb, s.mbOffset, "\x03"); }, true,
     "種類"},
    {"SingleBlockLengthDisagrees", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) { pdxtest::patchLe32(mb, s.mbOffset + 3, 17); }, true,
     "バイト"},
    {"SingleBlockRunsPastEndOfMb", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) { pdxtest::truncateFile(mb, s.mbOffset + 4096); }, true,
     ""},
    {"SubBlockHasSingleType", kHercules, 1, false,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) { pdxtest::patchBytes(mb, s.mbOffset, "\x02"); }, true,
     "種類"},
    {"SlotDeleted", kHercules, 1, false,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) {
         pdxtest::patchBytes(mb, s.mbOffset + 12 + 5 * s.index + 4, std::string(1, '\0'));
     },
     true, "スロット"},
    {"SlotDataOutsideBlock", kHercules, 1, false,
     [](const fs::path&, const fs::path& mb, const BlobSpot& s) {
         pdxtest::patchBytes(mb, s.mbOffset + 12 + 5 * s.index, std::string(1, char(0xFF)));
     },
     true, "外"},
    {"SlotIndexTooHigh", kHercules, 1, false,
     [](const fs::path& db, const fs::path&, const BlobSpot& s) {
         pdxtest::patchLe32(db, s.tailOffset, s.mbOffset | 0x40);
     },
     true, "スロット"},
    {"MbHeaderHasWrongType", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot&) { pdxtest::patchBytes(mb, 0, "\x02"); }, true,
     "値のファイル"},
    {"MbShorterThanItsHeader", kCustomer, 8, true,
     [](const fs::path&, const fs::path& mb, const BlobSpot&) { pdxtest::truncateFile(mb, 100); }, true, "ヘッダ"},
    {"MbMissing", kCustomer, 8, true, [](const fs::path&, const fs::path& mb, const BlobSpot&) { fs::remove(mb); },
     false, "ありません"},
};

class DamagedBlobFile : public ::testing::TestWithParam<BlobDamage> {};

TEST_P(DamagedBlobFile, IsAFormatErrorNamingTheFile) {
    const BlobDamage& d = GetParam();
    pdxtest::TempDir dir("blob");
    fs::path db = pdxtest::copyTable(pdxtest::samplePath(d.sample), dir.path());
    fs::path mb = mbOf(db);
    ASSERT_NO_THROW(readEverything(db)) << "the undamaged copy must read";
    BlobSpot spot = findStoredBlob(db, d.field, d.singleBlock);
    d.apply(db, mb, spot);
    std::string m = expectFormatError(db, d.namesMb ? mb : db, d.fragment);
    if (!d.namesMb) {
        EXPECT_NE(m.find(mb.filename().string()), std::string::npos) << "should name the missing file: " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedBlobFile, ::testing::ValuesIn(kBlobDamages),
                         [](const ::testing::TestParamInfo<BlobDamage>& i) { return std::string(i.param.name); });

}  // namespace
