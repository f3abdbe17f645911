#pragma once
// SQL files: plain text in one of four encodings, told apart by a byte-order mark.
//
//   EF BB BF   UTF-8          FF FE   UTF-16 little-endian          FE FF   UTF-16 big-endian
//   no mark    code page 932 (Shift-JIS as Windows has it); UTF-8 is never guessed
//
// Marks are tested in that order, and one counts only when the file is at least as long as it.
// Reading turns every line break (CR LF, a lone CR, a lone LF) into CR LF and keeps a final one;
// writing puts the user's text (CR LF breaks, see editor_text.h) after the mark of its encoding
// and adds nothing. Text and files never lose a character on the way: bytes the encoding does
// not define, and characters code page 932 cannot hold or cannot give back unchanged (〜 U+301C
// and ¥ U+00A5, say, which iconv would quietly turn into ～ and \), are errors that name the line.
// Where code page 932 keeps a look-alike form of a character (text::codePageForms), a save can
// ask whether to write the form; only what the user agreed to is written that way.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/text/codepage.h"

namespace pdx::workbench {

enum class SqlFileEncoding { Cp932, Utf8, Utf16Le, Utf16Be };

// A file that cannot be read or written, or text that its encoding cannot carry. what() is
// the Japanese message to show; it names the file where there is one.
class SqlFileError : public pdx::Error {
public:
    using pdx::Error::Error;
};

struct SqlFileText {
    std::string text;  // the user's text, UTF-8 with CR LF breaks
    SqlFileEncoding encoding = SqlFileEncoding::Cp932;
};

// The code page the text is written in: 932, or 0 for the Unicode encodings.
int codePageOf(SqlFileEncoding encoding);

// The mark written before the text ("" for code page 932).
std::string_view byteOrderMark(SqlFileEncoding encoding);

// A file's bytes as text. Throws SqlFileError naming the line of bytes the encoding does not
// define.
SqlFileText decodeSqlFile(std::string_view bytes);
// The text as a file's bytes, mark first. Throws SqlFileError naming the first character the
// encoding cannot carry and its line.
std::string encodeSqlFile(std::string_view text, SqlFileEncoding encoding);

// Reads the whole file. Throws SqlFileError.
SqlFileText readSqlFile(const std::filesystem::path& file);
// Asked whether to write the forms the code page keeps for these characters of the text.
using AgreeToForms = std::function<bool(const std::vector<text::CodePageForm>&)>;

// Writes a temporary file beside `file` and renames it over `file`, so that `file` either keeps
// its old content or has the new one whole. Throws SqlFileError; `file` is then unchanged.
// With `agree`, text whose characters the encoding holds only as look-alikes is written with
// those once `agree` says yes (asked only when the text can then be written whole); false
// when it says no, and nothing is written.
bool writeSqlFile(const std::filesystem::path& file, std::string_view text, SqlFileEncoding encoding,
                  const AgreeToForms& agree = {});

// The editor's encoding memory: the encoding of the last file read, used when saving. Code page
// 932 until a file is read; a read that fails leaves it as it was.
class SqlFileMemory {
public:
    SqlFileEncoding encoding() const { return encoding_; }
    // Reads `file` and remembers its encoding; returns the text for the editor. Throws
    // SqlFileError and remembers nothing then.
    std::string load(const std::filesystem::path& file);
    // Writes `text` to `file` in the remembered encoding (see writeSqlFile). Throws SqlFileError.
    bool save(const std::filesystem::path& file, std::string_view text, const AgreeToForms& agree = {}) const;

private:
    SqlFileEncoding encoding_ = SqlFileEncoding::Cp932;
};

}  // namespace pdx::workbench
