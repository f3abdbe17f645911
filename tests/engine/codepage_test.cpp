// Code page conversion: each supported page with text of its own script.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/text/codepage.h"

using pdx::text::Codec;

namespace {

TEST(CodePage, IconvNames) {
    const struct {
        int codePage;
        const char* name;
    } cases[] = {
        {0, "CP437"},     {437, "CP437"},   {850, "CP850"},   {852, "CP852"},   {866, "CP866"},
        {932, "CP932"},   {936, "CP936"},   {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdx::text::iconvName(c.codePage), c.name);
        EXPECT_TRUE(pdx::text::isSupportedCodePage(c.codePage)) << c.codePage;
    }
    EXPECT_FALSE(pdx::text::isSupportedCodePage(4242));
    EXPECT_THROW(Codec{4242}, pdx::Error);
}

TEST(CodePage, RoundTripsTextOfEachScript) {
    const struct {
        int codePage;
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {437, "Straße ½", "Stra\xE1" "e \xAB"},
        {0, "Straße ½", "Stra\xE1" "e \xAB"},  // no code page stored: read as 437
        {850, "Ørsted Ø", "\x9Drsted \x9D"},
        {852, "Łódź", "\x9D\xA2" "d\xAB"},
        {866, "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {1250, "Žluťoučký", "\x8E" "lu\x9D" "ou\xE8k\xFD"},
        {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {1252, "Café €5", "Caf\xE9 \x80" "5"},
        {932, "顧客", "\x8C\xDA\x8B\x71"},
        {932, "ｱｲｳ", "\xB1\xB2\xB3"},  // half-width katakana are single bytes
        {932, "～", "\x81\x60"},         // Windows-31J's wave dash, not JIS's
        {932, "~\\C:\\", "~\\C:\\"},        // ASCII stays ASCII: no yen sign, no overline
        {936, "€", "\x80"},              // Windows' GBK, which has the euro
        {936, "中文", "\xD6\xD0\xCE\xC4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        Codec codec(c.codePage);
        EXPECT_EQ(codec.fromUtf8(c.utf8), c.bytes);
        EXPECT_EQ(codec.toUtf8(c.bytes), c.utf8);
    }
}

TEST(CodePage, EmptyTextStaysEmpty) {
    Codec codec(932);
    EXPECT_EQ(codec.toUtf8(""), "");
    EXPECT_EQ(codec.fromUtf8(""), "");
}

TEST(CodePage, LongTextConvertsWhole) {
    Codec codec(932);
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "顧客A";
    std::string bytes = codec.fromUtf8(utf8);
    EXPECT_EQ(bytes.size(), 5000u * 5);
    EXPECT_EQ(codec.toUtf8(bytes), utf8);
}

TEST(CodePage, RefusesCharactersThePageLacks) {
    const struct {
        int codePage;
        const char* utf8;
        const char* message;
    } cases[] = {
        {1252, "ab日", "character \"日\" (U+65E5) cannot be written in code page 1252"},
        {1252, "Ω", "character \"Ω\" (U+03A9) cannot be written in code page 1252"},
        {437, "x€", "character \"€\" (U+20AC) cannot be written in code page 437"},
        {932, "😀", "character \"😀\" (U+1F600) cannot be written in code page 932"},
        {1251, "é", "character \"é\" (U+00E9) cannot be written in code page 1251"},
    };
    for (const auto& c : cases) {
        Codec codec(c.codePage);
        try {
            codec.fromUtf8(c.utf8);
            ADD_FAILURE() << c.utf8 << " accepted";
        } catch (const pdx::ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CodePage, RefusesInvalidUtf8) {
    const char* cases[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\x80"};
    Codec codec(1252);
    for (const char* s : cases) EXPECT_THROW(codec.fromUtf8(s), pdx::ValueError) << s;
}

TEST(CodePage, ReportsWhereUndecodableBytesStart) {
    const struct {
        int codePage;
        std::string bytes;
        const char* where;
    } cases[] = {
        {1252, "ab\x81", "offset 2"},
        {932, "\x8C\xDA\x82", "offset 2"},  // lead byte cut off at the end
        {932, "A\x85\x40", "offset 1"},     // unassigned double-byte code
    };
    for (const auto& c : cases) {
        Codec codec(c.codePage);
        try {
            codec.toUtf8(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const pdx::FormatError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find("code page " + std::to_string(c.codePage)), std::string::npos) << message;
            EXPECT_NE(message.find(c.where), std::string::npos) << message;
        }
    }
}

TEST(CodePage, LossyDecodingReplacesOnlyTheBadBytes) {
    Codec codec(1252);
    EXPECT_EQ(codec.toUtf8Lossy("a\x81" "b\x81\x81" "\xE9"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9");
    // A failure must not leave state behind for the next call.
    EXPECT_THROW(codec.toUtf8("\x81"), pdx::FormatError);
    EXPECT_EQ(codec.toUtf8("\xE9"), "\xC3\xA9");
}

}  // namespace
