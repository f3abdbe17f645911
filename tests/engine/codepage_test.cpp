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
        {0, "CP437"},
        {437, "CP437"},
        {850, "CP850"},
        {852, "CP852"},
        {866, "CP866"},
        {932, "CP932"},
        {936, "CP936"},
        {1250, "CP1250"},
        {1251, "CP1251"},
        {1252, "CP1252"},
        {pdx::text::kHpRoman8, "HP-ROMAN8"},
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
        {437, "Straße ½",
         "Stra\xE1"
         "e \xAB"},
        {0, "Straße ½",
         "Stra\xE1"
         "e \xAB"},  // no code page stored: read as 437
        {850, "Ørsted Ø", "\x9Drsted \x9D"},
        {852, "Łódź",
         "\x9D\xA2"
         "d\xAB"},
        {866, "Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {1250, "Žluťoučký",
         "\x8E"
         "lu\x9D"
         "ou\xE8k\xFD"},
        {1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {1252, "Café €5",
         "Caf\xE9 \x80"
         "5"},
        {932, "顧客", "\x8C\xDA\x8B\x71"},
        {932, "ｱｲｳ", "\xB1\xB2\xB3"},  // half-width katakana are single bytes
        {932, "～", "\x81\x60"},       // Windows-31J's wave dash, not JIS's
        {932, "~\\C:\\", "~\\C:\\"},   // ASCII stays ASCII: no yen sign, no overline
        {936, "€", "\x80"},            // Windows' GBK, which has the euro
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
        {1252, "ab日", "文字「日」(U+65E5) はコードページ 1252 にありません"},
        {1252, "Ω", "文字「Ω」(U+03A9) はコードページ 1252 にありません"},
        {437, "x€", "文字「€」(U+20AC) はコードページ 437 にありません"},
        {932, "😀", "文字「😀」(U+1F600) はコードページ 932 にありません"},
        {1251, "é", "文字「é」(U+00E9) はコードページ 1251 にありません"},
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

// Code page 932 as iconv has it writes these as the bytes of a look-alike, which read back as
// that other character: each is refused, alone and amid text that does convert.
TEST(CodePage, RefusesCharactersThatWouldComeBackChanged) {
    const struct {
        const char* utf8;
        const char* codePoint;
        const char* comesBackAs;
    } cases[] = {
        {"¥", "U+00A5", "\\"}, {"‾", "U+203E", "~"},  {"〜", "U+301C", "～"},
        {"−", "U+2212", "－"}, {"‖", "U+2016", "∥"},  {"—", "U+2014", "―"},
        {"¢", "U+00A2", "￠"}, {"£", "U+00A3", "￡"}, {"¬", "U+00AC", "￢"},
    };
    Codec codec(932);
    for (const auto& c : cases) {
        const std::string message = std::string("文字「") + c.utf8 + "」(" + c.codePoint +
                                    ") はコードページ 932 に書くと「" + c.comesBackAs + "」に変わるため書き込めません";
        for (const std::string& text : {std::string(c.utf8), "価格 100" + std::string(c.utf8) + "（税込）"}) {
            SCOPED_TRACE(text);
            try {
                codec.fromUtf8(text);
                ADD_FAILURE() << "accepted";
            } catch (const pdx::ValueError& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
        // The look-alikes themselves are the code page's own characters and are kept.
        EXPECT_EQ(codec.toUtf8(codec.fromUtf8(c.comesBackAs)), c.comesBackAs);
    }
    // The same characters are plain ones in code pages that hold them.
    EXPECT_EQ(Codec(1252).toUtf8(Codec(1252).fromUtf8("¥¢£¬—")), "¥¢£¬—");
}

// The characters code page 932 holds only as another one, offered with the form it keeps: the
// form is what iconv writes for the character and reads back from those bytes. ¥ and ‾ would
// come back as ASCII characters of another meaning and are not offered.
TEST(CodePage, Cp932OffersTheFormItKeepsForLookAlikes) {
    using pdx::text::codePageForms;
    using pdx::text::withCodePageForms;
    Codec codec(932);
    const std::vector<std::pair<std::string, std::string>> pairs = {{"〜", "～"}, {"−", "－"}, {"‖", "∥"}, {"—", "―"},
                                                                    {"¢", "￠"},  {"£", "￡"}, {"¬", "￢"}};
    for (const auto& [character, form] : pairs) {
        SCOPED_TRACE(character);
        const auto found = codePageForms(932, "a" + character + "b" + character);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].character, character);
        EXPECT_EQ(found[0].form, form);
        EXPECT_EQ(withCodePageForms(932, "a" + character + "b" + character), "a" + form + "b" + form);
        // The form is written as is and reads back as itself.
        EXPECT_EQ(codec.toUtf8(codec.fromUtf8(withCodePageForms(932, character))), form);
    }
    // In the order they first occur, each once.
    const auto found = codePageForms(932, "£ 10 − 〜 £");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].character, "£");
    EXPECT_EQ(found[1].character, "−");
    EXPECT_EQ(found[2].character, "〜");

    for (const char* kept : {"¥", "‾", "～", "abc", "東京"}) {
        EXPECT_TRUE(codePageForms(932, kept).empty()) << kept;
        EXPECT_EQ(withCodePageForms(932, kept), kept);
    }
    // Other code pages hold these characters themselves, or not at all.
    EXPECT_TRUE(codePageForms(1252, "¢£¬—").empty());
    EXPECT_TRUE(codePageForms(936, "〜").empty());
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
        {1252, "ab\x81", "オフセット 2"},
        {932, "\x8C\xDA\x82", "オフセット 2"},  // lead byte cut off at the end
        {932, "A\x85\x40", "オフセット 1"},     // unassigned double-byte code
    };
    for (const auto& c : cases) {
        Codec codec(c.codePage);
        try {
            codec.toUtf8(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const pdx::FormatError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find("コードページ " + std::to_string(c.codePage)), std::string::npos) << message;
            EXPECT_NE(message.find(c.where), std::string::npos) << message;
        }
    }
}

TEST(CodePage, LossyDecodingReplacesOnlyTheBadBytes) {
    Codec codec(1252);
    EXPECT_EQ(codec.toUtf8Lossy("a\x81"
                                "b\x81\x81"
                                "\xE9"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9");
    // A failure must not leave state behind for the next call.
    EXPECT_THROW(codec.toUtf8("\x81"), pdx::FormatError);
    EXPECT_EQ(codec.toUtf8("\xE9"), "\xC3\xA9");
}

// Plain ASCII text skips iconv only where the code page keeps ASCII's bytes: an EBCDIC page
// (500) must still turn "A" into 0xC1, and 932 must still refuse a lone 0x80.
TEST(CodePage, AsciiTextIsConvertedOnlyWhereItKeepsItsBytes) {
    const std::string ascii = "Hello, world! ~\\ 0123 {x}";
    for (int cp : {437, 932, 1252}) {
        SCOPED_TRACE(cp);
        Codec codec(cp);
        EXPECT_EQ(codec.fromUtf8(ascii), ascii);
        EXPECT_EQ(codec.toUtf8(ascii), ascii);
    }
    if (!pdx::text::isSupportedCodePage(500)) GTEST_SKIP() << "iconv lacks CP500";
    Codec ebcdic(500);
    EXPECT_EQ(ebcdic.fromUtf8("A"), "\xC1");
    EXPECT_EQ(ebcdic.toUtf8("\xC1"), "A");
    EXPECT_NE(ebcdic.toUtf8("A"), "A");
    EXPECT_THROW(Codec(932).toUtf8("ab\x80"), pdx::FormatError);
}

}  // namespace
