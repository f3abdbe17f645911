// SQL files: reading bytes in each encoding into the editor's text, writing it back byte for
// byte, the remembered encoding, and failures that leave the editor's text and the file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "engine/error.h"
#include "support/temp_dir.h"
#include "workbench/sql_workbench.h"

namespace {

namespace fs = std::filesystem;
using pdx::workbench::SqlFileEncoding;
using pdx::workbench::SqlFileError;
using pdx::workbench::SqlFileMemory;
using namespace std::string_literals;

// U+FEFF as it is encoded in UTF-8, UTF-16 little endian and UTF-16 big endian.
const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kLeMark = "\xFF\xFE";
const std::string kBeMark = "\xFE\xFF";

// Returns the message of the SqlFileError that f throws. An exception of another type passes
// through and fails the test, and the text for no error makes a failed search easy to read.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SqlFileError& e) {
        return e.what();
    }
    return "(no error)";
}

// UTF-16 bytes of ASCII text, one zero byte beside each.
std::string le(std::string_view ascii) {
    std::string out;
    // The braces make a string of exactly two chars, so the zero byte is kept: "ab" becomes 61 00
    // 62 00.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}
std::string be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator has no fixed order, so the names are sorted for comparison. Listing the
    // whole folder is how the tests notice a temporary file left behind.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SqlFileRead, BytesBecomeTheEditorsTextAndEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        SqlFileEncoding encoding;
    };
    // The mark alone decides the encoding, and bytes without one are read as code page 932: E8 A1
    // A8 is 表 in UTF-8 but comes out here as two other characters. Lone CR and lone LF become CR
    // LF, so "d\n\re" holds two breaks. In the last case the bytes 0D 0A form the single unit
    // U+0A0D, so breaks have to be looked for after decoding, not in the bytes.
    const Case cases[] = {
        {"empty file", "", "", SqlFileEncoding::Cp932},
        {"UTF-8 mark", kUtf8Mark + "select '表'", "select '表'", SqlFileEncoding::Utf8},
        {"UTF-8 mark alone", kUtf8Mark, "", SqlFileEncoding::Utf8},
        {"UTF-16 LE mark", kLeMark + le("a\r\nb") + "\x68\x88", "a\r\nb\u8868", SqlFileEncoding::Utf16Le},
        {"UTF-16 BE mark", kBeMark + be("a\nb") + "\x88\x68", "a\r\nb\u8868", SqlFileEncoding::Utf16Be},
        {"UTF-16 LE mark alone", kLeMark, "", SqlFileEncoding::Utf16Le},
        {"UTF-16 surrogate pair", kLeMark + "\x3D\xD8\x00\xDE"s, "\U0001F600", SqlFileEncoding::Utf16Le},
        {"no mark, code page 932", "select '\x95\x5C\x8E\xA6' from \x8C\xDA\x8B\x71", "select '表示' from 顧客",
         SqlFileEncoding::Cp932},
        {"half-width katakana", "\xB1\xB2", "ｱｲ", SqlFileEncoding::Cp932},
        {"no mark, UTF-8 bytes are not guessed", "\xE8\xA1\xA8", "陦ｨ", SqlFileEncoding::Cp932},
        {"lone CR", "a\rb", "a\r\nb", SqlFileEncoding::Cp932},
        {"lone LF", "a\nb", "a\r\nb", SqlFileEncoding::Cp932},
        {"CR LF", "a\r\nb", "a\r\nb", SqlFileEncoding::Cp932},
        {"all three, and LF CR as two", "a\rb\nc\r\nd\n\re", "a\r\nb\r\nc\r\nd\r\n\r\ne", SqlFileEncoding::Cp932},
        {"final break kept", "a\n", "a\r\n", SqlFileEncoding::Cp932},
        {"only breaks", "\r\n\r\n", "\r\n\r\n", SqlFileEncoding::Cp932},
        {"UTF-16 lone CR", kBeMark + be("a\rb\r"), "a\r\nb\r\n", SqlFileEncoding::Utf16Be},
        {"UTF-8 lone LF", kUtf8Mark + "a\nb\n", "a\r\nb\r\n", SqlFileEncoding::Utf8},
        {"a CR LF inside a UTF-16 unit is no break", kLeMark + "\x0D\x0A", "\u0A0D", SqlFileEncoding::Utf16Le},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pdx::workbench::SqlFileText read;
        ASSERT_NO_THROW(read = pdx::workbench::decodeSqlFile(c.bytes));
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.encoding, c.encoding);
    }
}

TEST(SqlFileRead, BytesTheEncodingDoesNotDefineAreErrorsNamingTheLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"invalid UTF-8 after the mark", kUtf8Mark + "select 1\r\nfrom \xFF", "2 行目のバイト 0xFF は UTF-8"},
        {"UTF-8 cut inside a character", kUtf8Mark + "a\n\n\xE8\xA1", "3 行目のバイト 0xE8 は UTF-8"},
        {"UTF-8 surrogate", kUtf8Mark + "\xED\xA0\x80", "1 行目のバイト 0xED は UTF-8"},
        {"UTF-16 of odd length", kLeMark + le("a\r\nb") + "c", "2 行目に UTF-16"},
        {"UTF-16 lone surrogate", kBeMark + be("a\n") + "\xD8\x00" + be("b"), "2 行目に UTF-16"},
        {"code page 932 lead byte at the end", "ok\r\n\x82", "2 行目にシフト JIS"},
        {"undefined code page 932 byte", "\xA0", "1 行目にシフト JIS"},
        {"part of a UTF-8 mark is no mark", "\xEF\xBB", "1 行目にシフト JIS"},
        {"part of a UTF-16 mark is no mark", "\xFE", "1 行目にシフト JIS"},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf([&] { pdx::workbench::decodeSqlFile(c.bytes); });
        // Only the start of each message is compared, up to the line, the byte and the encoding.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST(SqlFileWrite, EachEncodingByteForByte) {
    struct Case {
        SqlFileEncoding encoding;
        std::string bytes;
    };
    const std::string text = "a\u3042\r\n\r\nb";  // a あ, an empty line, b; no final break
    // The UTF-16 literals need the s suffix, because a plain literal would end at its first zero
    // byte. The character U+3042 shows the byte order: 42 30 in little endian and 30 42 in big
    // endian.
    const Case cases[] = {
        {SqlFileEncoding::Cp932, "a\x82\xA0\r\n\r\nb"},
        {SqlFileEncoding::Utf8, kUtf8Mark + "a\xE3\x81\x82\r\n\r\nb"},
        {SqlFileEncoding::Utf16Le, kLeMark + "a\0\x42\x30\r\0\n\0\r\0\n\0b\0"s},
        {SqlFileEncoding::Utf16Be, kBeMark + "\0a\x30\x42\0\r\0\n\0\r\0\n\0b"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdx::workbench::encodeSqlFile(text, c.encoding), c.bytes) << int(c.encoding);
        // Decoding the same bytes has to give back both the text and the encoding, so a save
        // followed by a load changes neither.
        const auto back = pdx::workbench::decodeSqlFile(c.bytes);
        EXPECT_EQ(back.text, text);
        EXPECT_EQ(back.encoding, c.encoding);
    }
    // Empty text still gets its mark in UTF-8, so the file reads back as UTF-8; in code page 932
    // it becomes an empty file.
    EXPECT_EQ(pdx::workbench::encodeSqlFile("", SqlFileEncoding::Utf8), kUtf8Mark);
    EXPECT_EQ(pdx::workbench::encodeSqlFile("", SqlFileEncoding::Cp932), "");
    EXPECT_EQ(pdx::workbench::encodeSqlFile("x\r\n", SqlFileEncoding::Cp932), "x\r\n");
}

TEST(SqlFileWrite, CharactersCodePage932CannotCarryAreRefusedByLineAndName) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Each message gives the line, the character and its code point, so the user can find it in
    // the editor. When several characters cannot be written, the first one is named: '€〜' reports
    // only the euro sign.
    const Case cases[] = {
        {"wave dash, which iconv turns into a fullwidth tilde", "select 1\r\nwhere a = '〜'",
         "2 行目の文字「〜」(U+301C)"},
        {"yen sign, which iconv turns into a backslash", "'¥100'", "1 行目の文字「¥」(U+00A5)"},
        {"minus sign", "a\r\nb\r\n'−'", "3 行目の文字「−」(U+2212)"},
        {"euro sign", "'€'", "1 行目の文字「€」(U+20AC)"},
        {"a character past the BMP", "x\r\n'😀'", "2 行目の文字「😀」(U+1F600)"},
        {"the first of several", "'€〜'", "1 行目の文字「€」"},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf([&] { pdx::workbench::encodeSqlFile(c.text, SqlFileEncoding::Cp932); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    // The same characters are written where the encoding holds them; code page 932's own
    // look-alikes are written in code page 932.
    EXPECT_NO_THROW(pdx::workbench::encodeSqlFile("'〜¥−€😀'", SqlFileEncoding::Utf8));
    EXPECT_NO_THROW(pdx::workbench::encodeSqlFile("'〜¥−€😀'", SqlFileEncoding::Utf16Be));
    // These are the characters code page 932 itself decodes to: 81 60 is the fullwidth tilde
    // U+FF5E, not the wave dash U+301C. Writing the wave dash as 81 60 unasked would therefore
    // bring back a different character on the next load.
    EXPECT_EQ(pdx::workbench::encodeSqlFile("～＼－①髙", SqlFileEncoding::Cp932),
              "\x81\x60\x81\x5F\x81\x7C\x87\x40\xFB\xFC");
}

// Googletest builds a new fixture for each test, so no test sees files another one made in its
// folder.
class SqlFileOnDisk : public ::testing::Test {
protected:
    pdxtest::TempDir dir{"sqlfile"};
};

TEST_F(SqlFileOnDisk, FilesReadAndWriteBackUnchanged) {
    // The breaks here are all CR LF; a lone LF would not come back byte for byte.
    const std::string files[] = {
        "select *\r\nfrom \x8C\xDA\x8B\x71\r\n",
        kUtf8Mark + "select '\xE8\xA1\xA8'\r\n",
        kLeMark + le("select 1"),
        kBeMark + be("select 1\r\n\r\n"),
    };
    for (const auto& bytes : files) {
        pdxtest::writeFile(dir / "in.SQL", bytes);
        // A new memory for each file, so the encoding used by save() can only come from the load()
        // just before it.
        SqlFileMemory memory;
        const std::string text = memory.load(dir / "in.SQL");
        memory.save(dir / "out.SQL", text);
        EXPECT_EQ(pdxtest::readFile(dir / "out.SQL"), bytes);
    }
}

TEST_F(SqlFileOnDisk, LfFileIsSavedBackWithCrLf) {
    pdxtest::writeFile(dir / "lf.SQL", "select *\nfrom T\n");
    SqlFileMemory memory;
    // load() finishes before save() starts, since its result is an argument, so reading and
    // writing the same path do not overlap. The text already holds CR LF, and that is what gets
    // written.
    memory.save(dir / "lf.SQL", memory.load(dir / "lf.SQL"));
    EXPECT_EQ(pdxtest::readFile(dir / "lf.SQL"), "select *\r\nfrom T\r\n");
}

TEST_F(SqlFileOnDisk, TheRememberedEncodingFollowsSuccessfulReadsOnly) {
    SqlFileMemory memory;
    // Before any load the encoding is code page 932, which the save of a first, newly typed text
    // uses.
    EXPECT_EQ(memory.encoding(), SqlFileEncoding::Cp932);
    memory.save(dir / "first.SQL", "表");
    EXPECT_EQ(pdxtest::readFile(dir / "first.SQL"), "\x95\x5C");

    pdxtest::writeFile(dir / "le.SQL", kLeMark + le("x"));
    // The UTF-8 mark is good and the byte after it is not. If load() stored the encoding on seeing
    // the mark, the memory would change to UTF-8 here although the read fails.
    pdxtest::writeFile(dir / "bad.SQL", kUtf8Mark + "\xFF");
    pdxtest::writeFile(dir / "plain.SQL", "x");
    memory.load(dir / "le.SQL");
    EXPECT_EQ(memory.encoding(), SqlFileEncoding::Utf16Le);
    EXPECT_THROW(memory.load(dir / "bad.SQL"), SqlFileError);
    EXPECT_THROW(memory.load(dir / "missing.SQL"), SqlFileError);
    EXPECT_THROW(memory.load(dir / "missing.SQL"), pdx::Error);  // the one root every caller catches
    EXPECT_EQ(memory.encoding(), SqlFileEncoding::Utf16Le);
    memory.save(dir / "typed.SQL", "ab");  // text typed later keeps the file's encoding
    EXPECT_EQ(pdxtest::readFile(dir / "typed.SQL"), kLeMark + le("ab"));
    // A file without a mark sets the encoding back to code page 932; the UTF-16 of the earlier
    // file does not linger.
    memory.load(dir / "plain.SQL");
    EXPECT_EQ(memory.encoding(), SqlFileEncoding::Cp932);
}

TEST_F(SqlFileOnDisk, ReadFailuresNameTheFile) {
    // The folder and the pipe exist but hold no file text. An ordinary open of a pipe that nobody
    // writes to waits, so the kind of file has to be checked before reading or this test would
    // hang.
    fs::create_directory(dir / "folder.SQL");
    ::mkfifo((dir / "pipe.SQL").c_str(), 0600);
    pdxtest::writeFile(dir / "bad.SQL", kUtf8Mark + "ok\r\n\xC0\x80");
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"missing.SQL", "ファイルまたはフォルダがありません"},
        {"folder.SQL", "フォルダです"},
        {"pipe.SQL", "通常のファイルではありません"},
        {"bad.SQL", "2 行目のバイト 0xC0 は UTF-8"},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf([&] { pdx::workbench::readSqlFile(dir / c.file); });
        // Both parts are needed: the full path tells the user which file failed, and the second
        // check finds the reason.
        EXPECT_NE(message.find("SQL ファイル「" + (dir / c.file).string() + "」を読めません"), std::string::npos)
            << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(SqlFileOnDisk, ARefusedSaveLeavesTheFileAsItWas) {
    const fs::path target = dir / "keep.SQL";
    pdxtest::writeFile(target, "old text\r\n");
    // The wave dash stands on the second line, after text that could be written, so the refusal
    // has to come before the target is touched.
    const std::string message =
        errorOf([&] { pdx::workbench::writeSqlFile(target, "new\r\n'〜'", SqlFileEncoding::Cp932); });
    EXPECT_NE(message.find("SQL ファイル「" + target.string() + "」に保存できません"), std::string::npos) << message;
    EXPECT_NE(message.find("2 行目の文字「〜」(U+301C)"), std::string::npos) << message;
    EXPECT_NE(message.find("ファイルは元のままです。"), std::string::npos) << message;
    EXPECT_EQ(pdxtest::readFile(target), "old text\r\n");
    // The folder still holds one name, so the refused save left no temporary file.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep.SQL"});
}

// Asked about the look-alikes code page 932 keeps: no writes nothing and leaves no temporary,
// yes writes their forms; a character with no form stops the save before anything is asked.
TEST_F(SqlFileOnDisk, LookAlikesAreWrittenInTheirFormOnlyWhenAgreedTo) {
    const fs::path target = dir / "keep.SQL";
    pdxtest::writeFile(target, "old text\r\n");
    std::vector<std::string> asked;
    bool answer = false;
    // Records each character next to the form offered for it, then gives the current answer. Both
    // are captured by reference, so changing answer later changes what the next save is told.
    const auto agree = [&](const std::vector<pdx::text::CodePageForm>& forms) {
        for (const auto& f : forms) asked.push_back(f.character + f.form);
        return answer;
    };
    // A refusal by the user returns false and does not throw, unlike a character that cannot be
    // written.
    EXPECT_FALSE(pdx::workbench::writeSqlFile(target, "'〜' || '¢'\r\n'〜'", SqlFileEncoding::Cp932, agree));
    // The wave dash occurs twice in the text but is asked about once, and the two characters come
    // in the order they first appear.
    EXPECT_EQ(asked, (std::vector<std::string>{"〜～", "¢￠"}));
    EXPECT_EQ(pdxtest::readFile(target), "old text\r\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep.SQL"});

    answer = true;
    EXPECT_TRUE(pdx::workbench::writeSqlFile(target, "'〜' || '¢'\r\n'〜'", SqlFileEncoding::Cp932, agree));
    // Agreeing covers each place the character occurs: both wave dashes become 81 60, and the cent
    // sign becomes 81 91.
    EXPECT_EQ(pdxtest::readFile(target), "'\x81\x60' || '\x81\x91'\r\n'\x81\x60'");

    asked.clear();
    const std::string message =
        errorOf([&] { pdx::workbench::writeSqlFile(target, "'〜'\r\n'¥'", SqlFileEncoding::Cp932, agree); });
    EXPECT_NE(message.find("2 行目の文字「¥」(U+00A5)"), std::string::npos) << message;
    // Nothing was asked, although the wave dash comes first and has a form: the whole text is
    // checked for characters without one before agree is called.
    EXPECT_TRUE(asked.empty());
    // UTF-8 holds them all: nothing to ask.
    EXPECT_TRUE(pdx::workbench::writeSqlFile(target, "〜¢", SqlFileEncoding::Utf8, agree));
    EXPECT_TRUE(asked.empty());
}

TEST_F(SqlFileOnDisk, AFailedWriteLeavesNoFileAndNoTemporary) {
    // A folder in the file's place: the rename over it fails after the temporary was written.
    fs::create_directory(dir / "taken.SQL");
    // UTF-8 can hold the text, so the failure comes from the disk and not from encoding.
    std::string message = errorOf([&] { pdx::workbench::writeSqlFile(dir / "taken.SQL", "x", SqlFileEncoding::Utf8); });
    EXPECT_NE(message.find("に保存できません"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_directory(dir / "taken.SQL"));
    // Only the folder is left, so the temporary was removed after the failed rename.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken.SQL"});

    message = errorOf([&] { pdx::workbench::writeSqlFile(dir / "no" / "such.SQL", "x", SqlFileEncoding::Cp932); });
    EXPECT_NE(message.find("ファイルまたはフォルダがありません"), std::string::npos) << message;
    // A missing parent folder is reported and not created.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(SqlFileOnDisk, SavingReplacesAFileWholeAndKeepsItsPermissionsAndLinks) {
    const fs::path target = dir / "q.SQL";
    // Much longer than the new text, so any old bytes left behind after the save would show.
    pdxtest::writeFile(target, std::string(100000, 'x'));
    ::chmod(target.c_str(), 0640);
    pdx::workbench::writeSqlFile(target, "short", SqlFileEncoding::Cp932);
    EXPECT_EQ(pdxtest::readFile(target), "short");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits. A file renamed into
    // place brings its own mode, so 0640 has to be copied to it from the old file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The link's target is relative and is resolved from the folder the link is in. Renaming over
    // the link's own name would replace it with a plain file and leave q.SQL unchanged, so the
    // save has to follow the link first.
    fs::create_symlink("q.SQL", dir / "link.SQL");
    pdx::workbench::writeSqlFile(dir / "link.SQL", "through the link", SqlFileEncoding::Cp932);
    EXPECT_TRUE(fs::is_symlink(dir / "link.SQL"));
    EXPECT_EQ(pdxtest::readFile(target), "through the link");
    // Saving through the link leaves just the link and its target in the folder, with no temporary
    // beside them.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.SQL", "q.SQL"}));
}

}  // namespace
