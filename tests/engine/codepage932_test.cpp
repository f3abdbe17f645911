// Japanese tables (code page 932) made by pxlib, read back by the engine.
#include <gtest/gtest.h>

#include "engine/paradox/table/table.h"
#include "support/pxlib_reader.h"
#include "support/pxlib_writer.h"
#include "support/temp_dir.h"

extern "C" {
#include <paradox.h>
}

namespace {

namespace fs = std::filesystem;

// CP932 bytes and the UTF-8 they stand for, written out by hand.
struct Japanese {
    const char* name;
    std::string cp932;
    const char* utf8;
};

const Japanese kTexts[] = {
    {"Kanji", "\x93\x8C\x8B\x9E", "東京"},
    {"KanjiAndAscii",
     "ABC\x93\xFA\x96\x7B"
     "123",
     "ABC日本123"},
    {"HalfWidthKatakana", "\xB1\xB2\xB3", "ｱｲｳ"},
    // eight double-byte characters fill the 16-byte field exactly
    {"FillsTheField", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67", "日本語のテキスト"},
    // trail byte 0x5C, the ASCII backslash
    {"TrailByteIsBackslash", "\x83\x5C\x95\x5C\x94\x5C", "ソ表能"},
    // where Windows' code page 932 and plain Shift_JIS part ways
    {"WaveDashIsFullwidthTilde", "\x81\x60", "～"},
    {"MinusIsFullwidthHyphenMinus", "\x81\x7C", "－"},
    {"NecCircledDigit", "\x87\x40", "①"},
    {"IbmExtensionKanji", "\xFA\x5C", "纊"},
};

constexpr int kTextWidth = 16;

class Cp932Table : public ::testing::Test {
protected:
    pdxtest::TempDir dir{"cp932"};
    fs::path db = dir / "JAPAN.DB";
};

TEST_F(Cp932Table, AlphaValuesComeBackAsUtf8) {
    std::vector<pdxtest::PxRow> rows;
    int n = 0;
    for (const auto& t : kTexts) rows.push_back({std::to_string(++n), t.cp932, std::string("x")});
    rows.push_back({std::to_string(++n), std::nullopt, std::nullopt});
    pdxtest::createWithPxlib(db, {{"No", pxfLong, 4}, {"Text", pxfAlpha, kTextWidth}, {"After", pxfAlpha, 1}}, rows,
                             932);

    pdx::Table t(db);
    EXPECT_EQ(t.header().codePage, 932);
    EXPECT_EQ(t.codePage(), 932);
    ASSERT_EQ(t.recordCount(), int64_t(rows.size()));
    for (size_t i = 0; i < std::size(kTexts); ++i) {
        SCOPED_TRACE(kTexts[i].name);
        auto rec = t.record(int64_t(i));
        EXPECT_EQ(rec[0], pdx::Value(int64_t(i + 1)));
        EXPECT_EQ(rec[1], pdx::Value(std::string(kTexts[i].utf8)));
        EXPECT_EQ(rec[2], pdx::Value(std::string("x"))) << "the field after a full double-byte field";
    }
    // pxlib, converting from CP932 itself, reads the same text
    pdxtest::PxTable px = pdxtest::readWithPxlib(db);
    ASSERT_TRUE(px.alphaConvertedByPxlib);
    for (size_t i = 0; i < std::size(kTexts); ++i) EXPECT_EQ(px.records[i][1].text, kTexts[i].utf8) << kTexts[i].name;

    auto last = t.record(int64_t(std::size(kTexts)));
    EXPECT_TRUE(pdx::isNull(last[1]));
    EXPECT_TRUE(pdx::isNull(last[2]));
}

TEST_F(Cp932Table, FieldNamesComeBackAsUtf8) {
    pdxtest::createWithPxlib(db,
                             {{"\x8E\x81\x96\xBC", pxfAlpha, 20},         // 氏名
                              {"\x8F\x5A\x8F\x8A", pxfAlpha, 40},         // 住所
                              {"\x94\xD4\x8D\x86", pxfLong, 4},           // 番号
                              {"\x83\x5C\x81\x5B\x83\x67", pxfShort, 2},  // ソート (trail byte 0x5C)
                              {"Code", pxfAlpha, 5}},
                             {{std::string("\x8E\x52\x93\x63"), std::string("\x93\x8C\x8B\x9E"), std::string("7"),
                               std::string("-3"), std::string("A1")}},
                             932);
    pdx::Table t(db);
    std::vector<std::string> names;
    for (const auto& f : t.schema().fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"氏名", "住所", "番号", "ソート", "Code"}));
    EXPECT_EQ(t.schema().indexOf("番号"), 2);
    EXPECT_EQ(t.schema().indexOf("code"), 4);
    auto rec = t.record(0);
    EXPECT_EQ(rec[0], pdx::Value(std::string("山田")));
    EXPECT_EQ(rec[1], pdx::Value(std::string("東京")));
    EXPECT_EQ(rec[2], pdx::Value(int64_t(7)));
    EXPECT_EQ(rec[3], pdx::Value(int64_t(-3)));
    EXPECT_EQ(rec[4], pdx::Value(std::string("A1")));
}

// The same bytes with the code page overridden are read in that code page instead.
TEST_F(Cp932Table, OverrideReadsTheBytesInAnotherCodePage) {
    pdxtest::createWithPxlib(db, {{"T", pxfAlpha, 4}}, {{std::string("\x93\x8C\x8B\x9E")}}, 932);
    pdx::Table t(db, pdx::Table::Options{1252});
    EXPECT_EQ(t.codePage(), 1252);
    EXPECT_EQ(t.value(0, 0), pdx::Value(std::string("“Œ‹ž")));
}

}  // namespace
