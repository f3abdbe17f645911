/*
 * Reads and writes SQL files in four encodings, with the text held as UTF-8. Reading looks for a
 * leading mark, decodes the rest whole and joins its lines with CR LF; only when that fails does
 * it go line by line, to name the bad one. Writing encodes everything before the disk is touched,
 * then fills a temporary file beside the target, syncs it and renames it into place. SqlFileMemory
 * carries the encoding from a load to the next save.
 */
#include "sql_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/error.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace pdx::workbench {
namespace fs = std::filesystem;
namespace {

// A file's leading bytes and the encoding they announce. Code page 932 has no entry in the table,
// so byteOrderMark returns an empty view for it.
struct Mark {
    std::string_view bytes;
    SqlFileEncoding encoding;
};

// In the order they are tested.
const Mark kMarks[] = {
    {"\xEF\xBB\xBF", SqlFileEncoding::Utf8},
    {"\xFF\xFE", SqlFileEncoding::Utf16Le},
    {"\xFE\xFF", SqlFileEncoding::Utf16Be},
};

const int kAnsiCodePage = 932;

bool isUtf16(SqlFileEncoding e) {
    return e == SqlFileEncoding::Utf16Le || e == SqlFileEncoding::Utf16Be;
}
const char* utf16Name(SqlFileEncoding e) {
    return e == SqlFileEncoding::Utf16Le ? "UTF-16LE" : "UTF-16BE";
}

// One iconv direction for the UTF-16 files (code page 932 goes through text::Codec).
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        // iconv_open reports failure as -1, not null. Throwing here also means the destructor does
        // not run, so iconv_close is not given that value.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw SqlFileError(std::string("文字コードの変換 ") + from + " → " + to + " を使えません。");
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // The whole of `in` converted, or nullopt when iconv refuses a byte or `in` ends inside a
    // character.
    std::optional<std::string> convert(std::string_view in) {
        // Puts the descriptor back in its initial state, since an earlier call may have stopped on
        // an error partway through its input.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        std::string out;
        // Twice the input is enough for either direction: an ASCII byte becomes two bytes in
        // UTF-16, and a two-byte unit at most three in UTF-8. The extra 16 keep the chunk from
        // being tiny for short input.
        std::string chunk(in.size() * 2 + 16, '\0');
        while (srcLeft > 0) {
            char* dst = chunk.data();
            size_t dstLeft = chunk.size();
            const size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(chunk.data(), chunk.size() - dstLeft);
            // E2BIG only says that the chunk is full: its contents are already in out and src has
            // moved on, so the loop continues. A bad or cut-off character ends the conversion.
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) return std::nullopt;
        }
        return out;
    }

private:
    iconv_t cd_;
};

// The file's bytes after the mark, cut at its line breaks: code units CR LF, CR or LF, where
// a code unit is a byte, or two bytes in UTF-16. Code page 932 never uses the bytes of CR and
// LF inside a character, so cutting before decoding is safe there too.
std::vector<std::string_view> rawLines(std::string_view bytes, SqlFileEncoding encoding) {
    const size_t width = isUtf16(encoding) ? 2 : 1;
    const bool bigEndian = encoding == SqlFileEncoding::Utf16Be;
    // Compares whole code units, because in UTF-16 a byte 0x0A may be half of another character,
    // such as U+0A05. The caller makes sure that width bytes remain at `at`.
    auto unit = [&](size_t at) -> unsigned {
        if (width == 1) return static_cast<unsigned char>(bytes[at]);
        const unsigned a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::vector<std::string_view> lines;
    size_t start = 0, at = 0;
    // An odd last byte in UTF-16 is not examined here; it stays in the last line, where decoding
    // then refuses it.
    while (at + width <= bytes.size()) {
        const unsigned u = unit(at);
        if (u != '\r' && u != '\n') {
            at += width;
            continue;
        }
        lines.push_back(bytes.substr(start, at - start));
        at += width;
        // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b".
        if (u == '\r' && at + width <= bytes.size() && unit(at) == '\n') at += width;
        start = at;
    }
    // The rest is added even when empty, so there is one line more than there are breaks: "a\n"
    // gives "a" and "", and an empty file gives one empty line.
    lines.push_back(bytes.substr(start));
    return lines;
}

std::string lineText(size_t index) {
    return std::to_string(index + 1) + " 行目";
}

std::string hexByte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

std::string codePointText(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// A file's text, or one line of it, as UTF-8.
class LineDecoder {
public:
    // Sets up only the converter that the encoding needs, once for all lines; UTF-8 needs none.
    // The other functions dereference the optionals on the strength of this.
    explicit LineDecoder(SqlFileEncoding encoding) : encoding_(encoding) {
        if (encoding == SqlFileEncoding::Cp932) cp932_.emplace(kAnsiCodePage);
        if (isUtf16(encoding)) utf16_.emplace("UTF-8", utf16Name(encoding));
    }

    // The bytes as UTF-8, or nullopt when the encoding does not define them.
    std::optional<std::string> tryDecode(std::string_view bytes) {
        switch (encoding_) {
            case SqlFileEncoding::Utf8:
                if (text::firstInvalidUtf8(bytes) != std::string_view::npos) return std::nullopt;
                return std::string(bytes);
            case SqlFileEncoding::Cp932:
                try {
                    return cp932_->toUtf8(bytes);
                } catch (const pdx::Error&) {
                    return std::nullopt;
                }
            case SqlFileEncoding::Utf16Le:
            case SqlFileEncoding::Utf16Be:
                return utf16_->convert(bytes);
        }
        return std::nullopt;
    }

    // Line `index` of a file as UTF-8. Throws SqlFileError naming the line.
    std::string decode(std::string_view line, size_t index) {
        switch (encoding_) {
            case SqlFileEncoding::Utf8:
                if (size_t bad = text::firstInvalidUtf8(line); bad != std::string_view::npos)
                    throw SqlFileError(lineText(index) + "のバイト " + hexByte(line[bad]) +
                                       " は UTF-8 として正しくありません（ファイルの先頭に UTF-8 の印があります）。");
                return std::string(line);
            case SqlFileEncoding::Cp932:
                try {
                    return cp932_->toUtf8(line);
                } catch (const pdx::Error&) {
                    throw SqlFileError(lineText(index) +
                                       "にシフト JIS (コードページ 932) として読めないバイトがあります。");
                }
            case SqlFileEncoding::Utf16Le:
            case SqlFileEncoding::Utf16Be:
                if (auto text = utf16_->convert(line)) return std::move(*text);
                throw SqlFileError(lineText(index) + "に UTF-16 として正しくないバイトがあります。");
        }
        return {};
    }

private:
    SqlFileEncoding encoding_;
    std::optional<text::Codec> cp932_;
    std::optional<Iconv> utf16_;
};

// `text` (valid UTF-8) in code page 932, when every character is held and reads back as
// itself; iconv alone maps some characters to look-alikes without a word.
std::optional<std::string> cp932Exactly(const text::Codec& codec, std::string_view text) {
    try {
        std::string bytes = codec.fromUtf8(text);
        // The way back must give the same text; a character replaced by a look-alike fails here
        // although fromUtf8 raised no error.
        if (codec.toUtf8(bytes) == text) return bytes;
    } catch (const pdx::Error&) {}
    return std::nullopt;
}

// Throws SqlFileError naming the first character of `line` that code page 932 cannot carry.
[[noreturn]] void refuseFirstLostCharacter(const text::Codec& codec, std::string_view line, size_t index) {
    for (size_t at = 0; at < line.size();) {
        char32_t cp = 0;
        // Counts on valid UTF-8, which encodeSqlFile checks before any encoding starts.
        const size_t len = text::utf8Sequence(line, at, cp);
        const std::string_view character = line.substr(at, len);
        if (!cp932Exactly(codec, character))
            throw SqlFileError(lineText(index) + "の文字「" + std::string(character) + "」(" + codePointText(cp) +
                               ") はシフト JIS (コードページ 932) で書けません。");
        at += len;
    }
    // Reached when each character passes by itself but the line as a whole does not.
    throw SqlFileError(lineText(index) + "はシフト JIS (コードページ 932) で書けません。");
}

std::string encodeCp932(std::string_view text) {
    const text::Codec codec(kAnsiCodePage);
    if (auto whole = cp932Exactly(codec, text)) return std::move(*whole);
    // Some character cannot be written: the lines one by one find which.
    std::string out;
    size_t index = 0;
    for (size_t pos = 0;; ++index) {
        // find gives npos, the largest size_t, when no break is left; min turns that into the end
        // of the text, which marks the last line.
        const size_t end = std::min(text.find("\r\n", pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        auto bytes = cp932Exactly(codec, line);
        // Does not return, so bytes holds a value below.
        if (!bytes) refuseFirstLostCharacter(codec, line, index);
        out += *bytes;
        if (end == text.size()) return out;
        out += "\r\n";
        pos = end + 2;
    }
}

std::string reason(int error) {
    switch (error) {
        case ENOENT:
            return "ファイルまたはフォルダがありません";
        case EACCES:
        case EPERM:
            return "アクセスが拒否されました";
        case ENOSPC:
            return "ディスクに空きがありません";
        case EDQUOT:
            return "ディスクの割り当てを超えました";
        case EROFS:
            return "読み取り専用のファイルシステムです";
        case EISDIR:
            return "フォルダです";
        case ENOTDIR:
            return "パスの途中がフォルダではありません";
        case ENAMETOOLONG:
            return "名前が長すぎます";
        default:
            return std::strerror(error);
    }
}

// Owns a descriptor and closes it at the end of the scope; -1 means that there is nothing to
// close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string readAll(const fs::path& file) {
    const std::string fail = "SQL ファイル「" + file.string() + "」を読めません: ";
    Fd in;
    // Without O_NONBLOCK opening a pipe would wait for a writer.
    in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0) throw SqlFileError(fail + reason(errno) + "。");
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throw SqlFileError(fail + reason(errno) + "。");
    // A pipe or a device could be read for ever.
    if (S_ISDIR(st.st_mode)) throw SqlFileError(fail + reason(EISDIR) + "。");
    if (!S_ISREG(st.st_mode)) throw SqlFileError(fail + "通常のファイルではありません。");
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buf[65536];
    while (true) {
        // Reads until 0, the end of the file, rather than trusting the size from fstat, so a file
        // that grows meanwhile is still read to its end.
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SqlFileError(fail + reason(errno) + "。");
        if (n == 0) return bytes;
        bytes.append(buf, size_t(n));
    }
}

// The file a save replaces: where a symbolic link points, so the link stays a link.
fs::path saveTarget(const fs::path& file) {
    std::error_code ec;
    // symlink_status examines the link itself; status would follow it and never report a link.
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        const fs::path resolved = fs::weakly_canonical(file, ec);
        if (!ec) return resolved;
    }
    return file;
}

// Creates a new temporary file in `folder` with the permissions a new file gets (or those of
// `like` when it exists) and returns its path; `out.fd` is open on it.
fs::path createTemporary(const fs::path& target, Fd& out) {
    // The process id and this shared counter keep names apart between processes and threads.
    // O_EXCL refuses a name that is already there, and the next attempt takes a new number.
    static std::atomic<unsigned> counter{0};
    // The same folder as the target, because rename cannot move a file to another file system.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++));
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd >= 0) {
            struct stat st {};
            // The umask cuts the 0666 given to open but does not affect fchmod, so a target with
            // mode 0640 is replaced by a file with 0640.
            if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(out.fd, st.st_mode & 07777);
            return temp;
        }
        // Only a name already taken is worth another try; a missing folder or a denied access
        // would fail the same way again.
        if (errno != EEXIST) break;
    }
    throw SqlFileError("SQL ファイル「" + target.string() + "」に保存できません: 一時ファイルを作れません（" +
                       reason(errno) + "）。ファイルは元のままです。");
}

// write may take fewer bytes than asked, so the rest is offered again until nothing is left. On
// false, errno holds the cause.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Syncing the folder makes the rename itself last through a crash. Failures are ignored, as the
// new file is already in place.
void syncFolder(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    Fd dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

int codePageOf(SqlFileEncoding encoding) {
    return encoding == SqlFileEncoding::Cp932 ? kAnsiCodePage : 0;
}

std::string_view byteOrderMark(SqlFileEncoding encoding) {
    for (const Mark& m : kMarks)
        if (m.encoding == encoding) return m.bytes;
    return {};
}

SqlFileText decodeSqlFile(std::string_view bytes) {
    SqlFileText out;
    for (const Mark& m : kMarks) {
        // substr stops at the end, so a file shorter than the mark just compares unequal. When no
        // mark matches, out.encoding keeps its default and no bytes are removed.
        if (bytes.substr(0, m.bytes.size()) == m.bytes) {
            out.encoding = m.encoding;
            bytes.remove_prefix(m.bytes.size());
            break;
        }
    }
    LineDecoder decoder(out.encoding);
    // Decoded whole, the line breaks are ASCII CR and LF in UTF-8, whatever their code units.
    if (auto whole = decoder.tryDecode(bytes)) {
        const std::vector<std::string_view> lines = rawLines(*whole, SqlFileEncoding::Utf8);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Breaks go between lines, not after them: "a\nb" becomes "a\r\nb", and "a\n", whose
            // last line is empty, becomes "a\r\n".
            if (i > 0) out.text += "\r\n";
            out.text += lines[i];
        }
        return out;
    }
    // Something in the file is wrong: the lines one by one find where.
    const std::vector<std::string_view> lines = rawLines(bytes, out.encoding);
    // Called only for the exception that names the line; the decoded text is dropped. The throw
    // below covers the case where every line passes by itself.
    for (size_t i = 0; i < lines.size(); ++i) decoder.decode(lines[i], i);
    throw SqlFileError("文字コードとして正しくないバイトがあります。");
}

std::string encodeSqlFile(std::string_view text, SqlFileEncoding encoding) {
    if (size_t bad = text::firstInvalidUtf8(text); bad != std::string_view::npos) {
        const size_t line = std::count(text.begin(), text.begin() + bad, '\n');
        throw SqlFileError(lineText(line) + "に UTF-8 として正しくないバイト " + hexByte(text[bad]) + " があります。");
    }
    if (encoding == SqlFileEncoding::Cp932) return encodeCp932(text);
    std::string out(byteOrderMark(encoding));
    if (encoding == SqlFileEncoding::Utf8) return out + std::string(text);
    // With the byte order spelled out in the name, iconv writes no mark of its own, so the one
    // already in out is the only one.
    auto converted = Iconv(utf16Name(encoding), "UTF-8").convert(text);
    if (!converted) throw SqlFileError("UTF-16 に変換できない文字があります。");
    return out + *converted;
}

SqlFileText readSqlFile(const fs::path& file) {
    const std::string bytes = readAll(file);
    try {
        return decodeSqlFile(bytes);
    } catch (const SqlFileError& e) {
        // Decoding errors know the line but not the file, so the path is added here; readAll stays
        // outside the try because its messages already carry it.
        throw SqlFileError("SQL ファイル「" + file.string() + "」を読めません: " + e.what());
    }
}

// Returns false only when agree declines the replacement forms, before anything on disk has
// changed. Other failures throw.
bool writeSqlFile(const fs::path& file, std::string_view text, SqlFileEncoding encoding, const AgreeToForms& agree) {
    const std::string fail = "SQL ファイル「" + file.string() + "」に保存できません: ";
    const int codePage = codePageOf(encoding);
    // Without agree no forms are looked up, so a character that code page 932 lacks makes
    // encodeSqlFile throw instead of being replaced.
    const std::vector<text::CodePageForm> forms =
        agree ? text::codePageForms(codePage, text) : std::vector<text::CodePageForm>{};
    std::string bytes;
    try {
        // Encoded before the question is put, so the user is not asked to agree to a save that
        // would then fail on another character.
        bytes = encodeSqlFile(forms.empty() ? std::string(text) : text::withCodePageForms(codePage, text), encoding);
    } catch (const SqlFileError& e) {
        throw SqlFileError(fail + e.what() + "ファイルは元のままです。");
    }
    if (!forms.empty() && !agree(forms)) return false;
    const fs::path target = saveTarget(file);
    Fd out;
    const fs::path temp = createTemporary(target, out);
    int error = 0;
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (!writeAll(out.fd, bytes) || ::fsync(out.fd) != 0) error = errno;
    // close can report a write error too, but an earlier error is kept as the cause.
    if (::close(out.fd) != 0 && error == 0) error = errno;
    // Stops ~Fd from closing the number again, which may by then belong to another file.
    out.fd = -1;
    // rename swaps the file in one step, so a reader finds the old contents or the new, never a
    // part. errno is copied at once because the unlink below may change it.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw SqlFileError(fail + reason(error) + "。ファイルは元のままです。");
    }
    syncFolder(target);
    return true;
}

std::string SqlFileMemory::load(const fs::path& file) {
    SqlFileText read = readSqlFile(file);
    // Set only after a successful read, so a failed load leaves the encoding of the previous file
    // in force for save.
    encoding_ = read.encoding;
    return std::move(read.text);
}

bool SqlFileMemory::save(const fs::path& file, std::string_view text, const AgreeToForms& agree) const {
    return writeSqlFile(file, text, encoding_, agree);
}

}  // namespace pdx::workbench
