// Every real sample table: header against CATALOG.md, every value readable, and the same
// values as pxlib reads wherever pxlib reads them right.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "support/pxlib_reader.h"
#include "support/samples.h"
#include "support/value_text.h"

namespace {

using pdxtest::CatalogRow;

const CatalogRow& rowOf(const std::string& rel) {
    const CatalogRow* row = pdxtest::catalogRow(rel);
    if (!row) throw std::runtime_error(rel + " is not in CATALOG.md");
    return *row;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The one sample whose .MB is not beside it.
bool lacksBlobFile(const std::string& rel) {
    return endsWith(rel, "/MEMBRE.DB");
}

// NOTE1251.DB declares code page 936 but its memos are code page 1251 text.
pdx::Table::Options readingOptions(const std::string& rel) {
    return pdx::Table::Options{endsWith(rel, "/NOTE1251.DB") ? 1251 : 0};
}

char typeLetter(pdx::FieldType t) {
    using T = pdx::FieldType;
    switch (t) {
        case T::Alpha:
            return 'A';
        case T::Date:
            return 'D';
        case T::Short:
            return 'S';
        case T::Long:
            return 'I';
        case T::Currency:
            return '$';
        case T::Number:
            return 'N';
        case T::Logical:
            return 'L';
        case T::Memo:
            return 'M';
        case T::Binary:
            return 'B';
        case T::FormattedMemo:
            return 'F';
        case T::Ole:
            return 'O';
        case T::Graphic:
            return 'G';
        case T::Time:
            return 'T';
        case T::Timestamp:
            return '@';
        case T::AutoIncrement:
            return '+';
        case T::Bcd:
            return '#';
        case T::Bytes:
            return 'Y';
    }
    return '?';
}

// The catalogue lists each table's field types as a sorted set of letters.
std::string typeLetters(const pdx::Schema& s) {
    std::set<char> letters;
    for (const auto& f : s.fields) letters.insert(typeLetter(f.type));
    return std::string(letters.begin(), letters.end());
}

class SampleTable : public ::testing::TestWithParam<std::string> {
protected:
    const std::string& rel() const { return GetParam(); }
    std::filesystem::path path() const { return pdxtest::samplePath(rel()); }
};

TEST_P(SampleTable, HeaderMatchesCatalogue) {
    const CatalogRow& row = rowOf(rel());
    pdx::Table t(path());
    const auto& h = t.header();
    EXPECT_EQ(t.recordCount(), row.records);
    EXPECT_EQ(h.versionId, row.versionId);
    EXPECT_EQ(int(h.fileType), row.fileType);
    EXPECT_EQ(h.blockSize(), row.blockSize);
    EXPECT_EQ(h.encrypted, row.encrypted);
    EXPECT_EQ(t.schema().keyFieldCount, row.keyFields);
    EXPECT_EQ(typeLetters(t.schema()), row.fieldTypes);
    if (row.codePage) {
        EXPECT_EQ(h.codePage, *row.codePage);
    } else {
        EXPECT_FALSE(h.hasExtension()) << "a table without a stored code page should be 3.x";
        EXPECT_EQ(h.codePage, 0);
    }
}

TEST_P(SampleTable, EveryValueReads) {
    const CatalogRow& row = rowOf(rel());
    pdx::Table t(path(), readingOptions(rel()));
    const int fields = int(t.schema().fields.size());
    int blobFailures = 0;
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        std::string raw(t.rawRecord(r));
        for (int f = 0; f < fields; ++f) {
            bool blob = pdx::isBlobType(t.schema().fields[size_t(f)].type);
            if (blob && lacksBlobFile(rel())) {
                try {
                    (void)t.value(raw, f);  // a value short enough to live in the record
                } catch (const pdx::FormatError& e) {
                    ++blobFailures;
                    EXPECT_NE(std::string(e.what()).find("MEMBRE.MB"), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find("がありません"), std::string::npos) << e.what();
                }
                continue;
            }
            EXPECT_NO_THROW((void)t.value(raw, f)) << "record " << r << " field " << f;
        }
    }
    if (lacksBlobFile(rel())) {
        EXPECT_GT(blobFailures, 0) << "no memo of MEMBRE.DB needed its .MB";
    }
}

// pxlib (without the .MB, so no blobs) must read the same values wherever it reads right.
TEST_P(SampleTable, AgreesWithPxlib) {
    const CatalogRow& row = rowOf(rel());
    pdx::Table t(path());
    pdxtest::PxTable px = pdxtest::readWithPxlib(path(), t.codePage());

    ASSERT_EQ(px.recordCount, t.recordCount());
    const auto& fields = t.schema().fields;
    ASSERT_EQ(px.fields.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i + 1));
        EXPECT_EQ(px.fields[i].type, int(fields[i].type));
        EXPECT_EQ(px.fields[i].size, fields[i].width());
        if (fields[i].type == pdx::FieldType::Bcd) {
            EXPECT_EQ(px.fields[i].decimals, fields[i].decimals());
        }
        auto name = pdxtest::iconvToUtf8(px.fields[i].name, t.codePage());
        ASSERT_TRUE(name.has_value()) << "field name not text of code page " << t.codePage();
        EXPECT_EQ(*name, fields[i].name);
    }

    std::vector<std::string> mismatches;
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        std::string raw(t.rawRecord(r));
        for (size_t f = 0; f < fields.size(); ++f) {
            const pdxtest::PxCell& cell = px.records[size_t(r)][f];
            using K = pdxtest::PxCell::Kind;
            if (cell.kind == K::Blob || cell.kind == K::Unreliable) continue;
            pdx::Value ours = t.value(raw, int(f));
            auto text = pdxtest::dumpText(ours);
            bool same = cell.kind == K::Value ? text == cell.text : !text.has_value();
            if (!same && mismatches.size() < 10) {
                mismatches.push_back("record " + std::to_string(r) + " field " + std::to_string(f + 1) + " (" +
                                     fields[f].name + "): engine " + pdxtest::describe(ours) + ", pxlib " +
                                     (cell.kind == K::Value ? "[" + cell.text + "]" : "NULL"));
            }
            if (!same && mismatches.size() == 10) mismatches.push_back("...");
        }
    }
    for (const auto& m : mismatches) ADD_FAILURE() << m;
}

std::vector<std::string> sampleParams() {
    return pdxtest::allSampleTables();
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTable, ::testing::ValuesIn(sampleParams()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return pdxtest::testNameOf(info.param);
                         });

// The parameter list comes from the folder; the catalogue must describe the same tables,
// or a sample could drop out of the checks above unnoticed.
TEST(SampleList, FolderAndCatalogueListTheSameTables) {
    std::set<std::string> onDisk, listed;
    for (const auto& rel : pdxtest::allSampleTables()) onDisk.insert(rel);
    for (const auto& row : pdxtest::sampleCatalog()) listed.insert(row.table);
    EXPECT_EQ(onDisk, listed);
}

// Values read off the bytes of the samples by hand.
struct KnownValue {
    const char* table;
    int64_t record;
    int field;
    const char* expected;  // dump text; nullptr = NULL
};

const KnownValue kKnownValues[] = {
    {"leonhad_paradoxdriver/src/test/resources/fields/date4.db", 1, 0, "2018-02-01"},
    {"leonhad_paradoxdriver/src/test/resources/fields/date35.db", 2, 0, "2018-01-02"},
    {"leonhad_paradoxdriver/src/test/resources/fields/date7.db", 3, 0, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/fields/date7.db", 4, 1, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/fields/date5.db", 2, 1, "09:25:25"},
    {"leonhad_paradoxdriver/src/test/resources/fields/bcd.db", 0, 0, "1.23"},
    {"leonhad_paradoxdriver/src/test/resources/fields/bcd.db", 1, 0, "-1.23"},
    {"leonhad_paradoxdriver/src/test/resources/fields/bcd.db", 2, 0, "0.00"},
    {"leonhad_paradoxdriver/src/test/resources/fields/bcd.db", 1, 1, "-1"},
    {"leonhad_paradoxdriver/src/test/resources/fields/bcd.db", 2, 1, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/fields/time.db", 0, 0, "01:00:01"},
    {"leonhad_paradoxdriver/src/test/resources/fields/time.db", 1, 0, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/fields/timestamp.db", 0, 0, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/fields/timestamp.db", 1, 0, "2020-02-01 01:00:01"},
    {"leonhad_paradoxdriver/src/test/resources/fields/logical.db", 1, 0, "false"},
    {"leonhad_paradoxdriver/src/test/resources/fields/logical.db", 3, 0, "true"},
    {"leonhad_paradoxdriver/src/test/resources/fields/long.db", 2, 1, nullptr},
    {"leonhad_paradoxdriver/src/test/resources/areas/ZIPCODES.DB", 0, 0, "00401"},
    {"celebithil_Rparadox/inst/extdata/of_cp866.db", 0, 3, "АП-Т УЗТ-ПЕРЕНОСНОЙ"},
    // Password-protected: unscrambled without the password.
    {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db", 0, 1, "Value 1"},
    {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db", 3, 0, "4"},
    {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db", 3, 1, "Last one"},
    {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted35.db", 1, 0, "2"},
    {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted35.db", 1, 1, "Test2"},
    // Code page 0 under the BLROM800 sort order: HP Roman-8 (as code page 437: "δ°╛⌠").
    {"leonhad_paradoxdriver/src/test/resources/db/ROMAN8.db", 0, 0, "Š½ƒ¶"},
};

class KnownSampleValue : public ::testing::TestWithParam<KnownValue> {};

TEST_P(KnownSampleValue, ReadsAsExpected) {
    const KnownValue& k = GetParam();
    pdx::Table t(pdxtest::samplePath(k.table));
    auto text = pdxtest::dumpText(t.value(k.record, k.field));
    if (k.expected) {
        ASSERT_TRUE(text.has_value()) << "NULL instead of " << k.expected;
        EXPECT_EQ(*text, k.expected);
    } else {
        EXPECT_FALSE(text.has_value()) << "expected NULL, got " << *text;
    }
}

INSTANTIATE_TEST_SUITE_P(ByHand, KnownSampleValue, ::testing::ValuesIn(kKnownValues));

std::string memoOf(const pdx::Table& t, int64_t record, int field) {
    pdx::Value v = t.value(record, field);
    if (!std::holds_alternative<std::string>(v)) throw std::runtime_error("not a memo text: " + pdxtest::describe(v));
    return std::get<std::string>(v);
}

TEST(SampleBlobs, MemoFromASubAllocatedBlock) {
    // memo.mb: slot 63 of the block at 0x1000 holds 555 bytes of repeated digits.
    pdx::Table t(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/fields/memo.db"));
    std::string memo = memoOf(t, 0, 1);
    EXPECT_EQ(memo.size(), 555u);
    EXPECT_EQ(memo.substr(0, 22), "0123456789001234567890");
}

TEST(SampleBlobs, MemoFromASingleBlobBlock) {
    // CUSTOMER.MB: a 56,864-byte memo in the 14-unit block at 0x2000.
    pdx::Table t(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/db/CUSTOMER.DB"));
    int memoField = -1;
    for (size_t i = 0; i < t.schema().fields.size(); ++i)
        if (t.schema().fields[i].type == pdx::FieldType::Memo) memoField = int(i);
    ASSERT_GE(memoField, 0);
    int found = 0;
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        pdx::Value v = t.value(r, memoField);
        if (pdx::isNull(v)) continue;
        const std::string& s = std::get<std::string>(v);
        if (s.size() == 56864) {
            ++found;
            EXPECT_EQ(s.substr(0, 27), " The PARADOX File Structure");
        }
    }
    EXPECT_EQ(found, 1);
}

TEST(SampleBlobs, MemoOfAPasswordProtectedTable) {
    // The .MB is scrambled whole, its header block too; both memos are long texts on the
    // format, each in a block of its own.
    pdx::Table t(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/encrypt/encryptedmemo.db"));
    ASSERT_TRUE(t.header().encrypted);
    ASSERT_EQ(t.recordCount(), 2);
    const char* starts[] = {" The PARADOX File Structure", "(This is stale and you may "};
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        std::string memo = memoOf(t, r, 0);
        EXPECT_EQ(memo.substr(0, 27), starts[r]) << "record " << r;
        EXPECT_GT(memo.size(), 2048u) << "record " << r;
    }
}

TEST(SampleBlobs, GraphicsKeepTheirStoredPrefix) {
    pdx::Table t(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/fields/graphic.db"));
    int graphics = 0;
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        pdx::Value v = t.value(r, 1);
        if (pdx::isNull(v)) continue;
        ASSERT_TRUE(std::holds_alternative<pdx::Bytes>(v)) << pdxtest::describe(v).substr(0, 40);
        EXPECT_EQ(std::get<pdx::Bytes>(v).data.substr(0, 4), std::string("\x01\x00\x00\x01", 4)) << "record " << r;
        ++graphics;
    }
    EXPECT_EQ(graphics, 3);
}

TEST(SampleQuirks, MemoInAnotherCodePageThanDeclared) {
    const auto path = pdxtest::samplePath("leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB");
    {
        pdx::Table declared(path);
        try {
            (void)declared.value(0, 1);
            FAIL() << "cp1251 bytes read as code page 936 without complaint";
        } catch (const pdx::FormatError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("NOTE1251.DB"), std::string::npos) << m;
            EXPECT_NE(m.find("Note"), std::string::npos) << m;
            EXPECT_NE(m.find("936"), std::string::npos) << m;
        }
    }
    pdx::Table overridden(path, pdx::Table::Options{1251});
    EXPECT_EQ(memoOf(overridden, 0, 1).substr(0, 27), "При разработке");
    EXPECT_EQ(memoOf(overridden, 1, 1).substr(0, 24), "Удивительное");
}

TEST(SampleIndexes, TwoLevelIndexTableReadsInKeyOrder) {
    pdx::Table t(pdxtest::samplePath("leonhad_paradoxdriver/src/test/resources/areas/ZIPCODES.DB"));
    ASSERT_EQ(t.recordCount(), 43185);
    std::string previous;
    for (int64_t r = 0; r < t.recordCount(); ++r) {
        auto zip = pdxtest::dumpText(t.value(r, 0));
        ASSERT_TRUE(zip.has_value()) << "record " << r;
        ASSERT_LT(previous, *zip) << "record " << r << " is out of key order";
        previous = *zip;
    }
}

}  // namespace
