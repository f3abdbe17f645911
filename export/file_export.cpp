/*
 * Copies the rows of a query result into a CSV or .xlsx file. exportRows makes the temporary file
 * through Beside, hands it to writeCsv or writeXlsx, and puts it in place when the writer comes
 * back without having been stopped. Both writers walk the rows in order, ask the progress now and
 * then, and note through NotExact the values that lose something on the way. Errors are thrown, so
 * Beside's destructor is what clears up after a failure as well as after a stop.
 */
#include "file_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <xlsxwriter.h>

#include "engine/error.h"
#include "engine/system_message.h"
#include "engine/text/codepage.h"
#include "export/cell_text.h"

namespace pdxexport {
namespace fs = std::filesystem;

namespace {

// The progress is asked at rows 0, 256, 512 and so on, so a stop takes hold within 256 rows.
constexpr int64_t kProgressEvery = 256;
// CSV text is gathered to 64 KiB before it goes to the system, which spares a write call for each
// line.
constexpr size_t kFlushBytes = 1 << 16;
constexpr size_t kCellChars = 32767;  // UTF-16 units an Excel cell holds
// Excel tells a UTF-8 CSV by this mark; without it, text beyond ASCII may be read in the system's
// code page.
constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

std::string fileText(const fs::path& file) {
    return "「" + file.string() + "」";
}

// Takes the error number as an argument, so the caller picks up errno before another call can
// change it.
[[noreturn]] void failIo(const fs::path& file, int error) {
    throw pdx::IoError(fileText(file) + "に書き出せません: " + pdx::systemMessage(error));
}

// The place of a value in what the user sees: records counted from 1.
std::string placeOf(const pdx::sql::Result& rows, int64_t row, int column) {
    return "レコード " + std::to_string(row + 1) + " のフィールド「" + rows.columns()[size_t(column)].name + "」";
}

// A temporary file beside the target, removed unless kept.
class Beside {
public:
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // A throw from here leaves nothing to remove, since mkstemp made no file.
    explicit Beside(const fs::path& target) : target_(target) {
        // A bare file name has an empty parent path, which stands for the current folder.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) failIo(target, errno);
        // mkstemp has put the real name over the X's, so the path is taken after the call and not
        // before.
        path_ = pattern;
    }
    // Runs on a stop and on an exception too; the file is unlinked unless keep() got as far as the
    // rename.
    ~Beside() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    // A copy would close the same descriptor and unlink the same file a second time.
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // A late write error may show up at close, so its result is checked. The descriptor is
    // forgotten before the throw, or the destructor would close it again. A second call does
    // nothing, which lets keep() follow writeXlsx, where the file is already closed.
    void closeFd() {
        if (fd_ >= 0 && ::close(fd_) != 0) {
            fd_ = -1;
            failIo(target_, errno);
        }
        fd_ = -1;
    }
    // Puts the file in place of the target, made readable as a new file would be.
    void keep() {
        closeFd();
        // The mask can be read just by setting it, so it is set to 0 and put back. mkstemp makes
        // files of mode 0600; with a mask of 022 the file ends as 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(path_.c_str(), 0666 & ~mask);
        // The rename swaps the file in as one step. kept_ is set after it, so a failed rename
        // still has the temporary file removed.
        if (::rename(path_.c_str(), target_.c_str()) != 0) failIo(target_, errno);
        kept_ = true;
        // Syncing the folder makes the rename itself last through a power cut. A failure here is
        // passed over, as the file is already in place.
        const int folder = ::open(target_.has_parent_path() ? target_.parent_path().c_str() : ".", O_RDONLY);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

private:
    fs::path target_;
    fs::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// What counts values not written as stored.
struct NotExact {
    // Refers to the writer's own outcome, which must outlive this object.
    FileExportOutcome& outcome;
    void add(const std::string& where, const std::string& why) {
        // Just the first place is kept in words; later ones add to the count.
        if (outcome.notExact++ == 0) outcome.firstNotExact = where + ": " + why;
    }
};

// Starts from a fresh outcome, so what was counted as not exact before the stop is dropped along
// with the file.
FileExportOutcome stoppedAt(int64_t row) {
    FileExportOutcome outcome;
    outcome.rows = row;
    outcome.stopped = true;
    return outcome;
}

// An empty function means go on; calling it would throw std::bad_function_call.
bool askProgress(const ExportProgress& progress, int64_t done, int64_t total) {
    return !progress || progress(done, total);
}

// ---- CSV -----------------------------------------------------------------------------------

class CsvWriter {
public:
    // Whether codec_ is set doubles as the choice of encoding; 932 is the Windows code page for
    // Shift-JIS. In UTF-8 the mark is placed in the buffer first, so it comes out ahead of the
    // heading line.
    CsvWriter(int fd, const fs::path& file, bool shiftJis) : fd_(fd), file_(file) {
        if (shiftJis) codec_.emplace(932);
        else
            line_ = kUtf8Mark;
    }

    // `where` is a function so that the text naming the record and field is built just when an
    // error needs it.
    void field(bool first, std::string_view text, bool quoteEmpty, const std::function<std::string()>& where) {
        if (!first) line_ += ',';
        // ASCII has the same bytes in both encodings, so such text skips the conversion.
        if (!codec_ || isAscii(text)) return appendCsvField(line_, text, quoteEmpty);
        std::string bytes;
        try {
            bytes = codec_->fromUtf8(text);
        } catch (const pdx::Error& e) {
            throw pdx::ValueError(fileText(file_) + "に Shift-JIS で書き出せません: " + where() + ": " + e.what());
        }
        // Quoting after the conversion works because the second byte of a Shift-JIS character is
        // 0x40 or higher, so it cannot pass for a comma, a quote or a line break.
        appendCsvField(line_, bytes, quoteEmpty);
    }
    void endLine() {
        line_ += "\r\n";
        // The size is looked at between lines, so a long line makes the buffer grow past the limit
        // until it ends.
        if (line_.size() >= kFlushBytes) flush();
    }
    // write may take a part of the buffer, so the loop goes on from where it stopped. A call
    // broken off by a signal is repeated, and one that takes nothing is reported as a full disk.
    void flush() {
        size_t done = 0;
        while (done < line_.size()) {
            const ssize_t n = ::write(fd_, line_.data() + done, line_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failIo(file_, n < 0 ? errno : ENOSPC);
            done += size_t(n);
        }
        line_.clear();
    }

private:
    static bool isAscii(std::string_view s) {
        for (char c : s)
            if (uint8_t(c) >= 0x80) return false;
        return true;
    }
    // Borrowed from Beside, which closes it.
    int fd_;
    fs::path file_;
    std::optional<pdx::text::Codec> codec_;
    std::string line_;
};

FileExportOutcome writeCsv(const pdx::sql::Result& rows, Beside& out, const fs::path& file, bool shiftJis,
                           const ExportProgress& progress) {
    FileExportOutcome outcome;
    NotExact notExact{outcome};
    CsvWriter csv(out.fd(), file, shiftJis);
    const auto& columns = rows.columns();
    for (size_t c = 0; c < columns.size(); ++c)
        csv.field(c == 0, columns[c].name, true, [&] { return "フィールド名「" + columns[c].name + "」"; });
    csv.endLine();
    const int64_t total = rows.rowCount();
    for (int64_t r = 0; r < total; ++r) {
        // Buffered lines are dropped here; the caller removes the file anyway.
        if (r % kProgressEvery == 0 && !askProgress(progress, r, total)) return stoppedAt(r);
        for (size_t c = 0; c < columns.size(); ++c) {
            const pdx::FieldRead read = rows.read(r, int(c));
            if (!read.exact()) notExact.add(placeOf(rows, r, int(c)), read.reason);
            // An unreadable value is written as the mark. One that was read but not exactly is
            // written as far as it was read, and both have been counted above.
            const Cell cell = read.status == pdx::FieldRead::Status::Unreadable
                                  ? Cell{Cell::Kind::Text, pdx::kUnreadableMark}
                                  : toCell(read.value);
            csv.field(c == 0, cell.text, cell.kind == Cell::Kind::Text, [&] { return placeOf(rows, r, int(c)); });
        }
        csv.endLine();
    }
    // The last lines are mostly below the flush limit and still in the buffer. They must go out
    // before the fsync, and the fsync must come before the rename, or a crash could leave the
    // final name on an incomplete file.
    csv.flush();
    if (::fsync(out.fd()) != 0) failIo(file, errno);
    outcome.rows = total;
    return outcome;
}

// ---- XLSX ----------------------------------------------------------------------------------

// Excel counts days from 1899-12-30 (its serial 60 is a 29 February 1900 that never was, so
// its dates agree with the calendar from March 1900 on); earlier dates it cannot show.
const int32_t kExcelEpoch = pdx::daysFromCivil(1899, 12, 30);
// This day is serial 61, the first one after the false 29 February.
const int32_t kExcelFirstDay = pdx::daysFromCivil(1900, 3, 1);
constexpr double kDayMs = 86400000.0;

// A sheet name Excel takes: at most 31 characters, none of []:*?/\ .
std::string sheetNameFor(const std::string& wanted) {
    std::string name;
    size_t chars = 0;
    for (size_t i = 0; i < wanted.size() && chars < 31;) {
        const auto lead = uint8_t(wanted[i]);
        // The lead byte gives the length of the UTF-8 character, so the cut at 31 never splits
        // one.
        const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string ch = wanted.substr(i, len);
        // "A/B" becomes "A_B".
        name += std::string_view("[]:*?/\\").find(ch[0]) != std::string_view::npos && len == 1 ? "_" : ch;
        i += len;
        ++chars;
    }
    // Excel refuses a name that starts with an apostrophe.
    return name.empty() || name.front() == '\'' ? "Sheet1" : name;
}

// Continuation bytes are skipped, and a four-byte character counts as two units because UTF-16
// writes it as a surrogate pair: "aあ😀" has 1 + 1 + 2 = 4.
size_t utf16Units(std::string_view s) {
    size_t units = 0;
    for (char c : s) {
        const auto b = uint8_t(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The longest start of `s` that is at most `units` UTF-16 units, cut between characters.
std::string_view firstUnits(std::string_view s, size_t units) {
    size_t used = 0, i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        const size_t need = len == 4 ? 2 : 1;
        if (used + need > units) break;
        used += need;
        i += len;
    }
    return s.substr(0, i);
}

// Decimal text with at most 15 significant digits is a number Excel keeps exactly.
bool fitsDouble(const std::string& text) {
    size_t digits = 0;
    bool leading = true;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        // Zeros ahead of the first other digit carry no precision: "0.00123" counts 3 digits,
        // while "1.50" counts 3 as well because its last zero is kept.
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits <= 15;
}

// Writes one sheet through libxlsxwriter. Headings come first, then the values row by row, then
// close(), which reports whether the workbook was really written.
class XlsxWriter {
public:
    XlsxWriter(const fs::path& temp, const fs::path& file, const std::string& sheetName) : file_(file) {
        lxw_workbook_options options{};
        // In this mode a row can no longer be changed once a later one is begun, so cells must be
        // written in row order.
        options.constant_memory = LXW_TRUE;  // rows go out as written, whatever the table's size
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(temp.c_str(), &options);
        // errno may be 0 when the library fails for a reason of its own, so EIO stands in.
        if (!book_) failIo(file, errno ? errno : EIO);
        sheet_ = workbook_add_worksheet(book_, sheetNameFor(sheetName).c_str());
        // Should the library still refuse the name, it is left to choose its own.
        if (!sheet_) sheet_ = workbook_add_worksheet(book_, nullptr);
        heading_ = format("", true);
        date_ = format("yyyy/mm/dd");
        time_ = format("hh:mm:ss");
        timestamp_ = format("yyyy/mm/dd hh:mm:ss");
    }
    // Reached with an open book after a stop or an exception. Closing frees the workbook but also
    // writes the file, so the temporary file has to be removed after this.
    ~XlsxWriter() {
        if (book_) workbook_close(book_);
    }

    // workbook_close frees the book even when it fails, so book_ is cleared first to keep the
    // destructor from closing it twice.
    void close() {
        lxw_workbook* book = book_;
        book_ = nullptr;
        const lxw_error error = workbook_close(book);
        if (error != LXW_NO_ERROR)
            throw pdx::IoError(fileText(file_) + "に書き出せません: " + lxw_strerror(error));
    }

    void heading(lxw_col_t col, const std::string& name) { check(worksheet_write_string(sheet_, 0, col, name.c_str(), heading_)); }

    // Picks the cell type by the type of the value. A null writes nothing, and what Excel cannot
    // hold as a number goes over as text.
    void value(lxw_row_t row, lxw_col_t col, const pdx::Value& v, NotExact& notExact, const std::function<std::string()>& where) {
        struct Visitor {
            XlsxWriter& w;
            lxw_row_t row;
            lxw_col_t col;
            NotExact& notExact;
            const std::function<std::string()>& where;
            void operator()(std::monostate) const {}
            void operator()(bool b) const { w.check(worksheet_write_boolean(w.sheet_, row, col, b, nullptr)); }
            void operator()(int64_t i) const {
                // Up to 2^53 = 9007199254740992 a double holds each whole number. 9007199254740993
                // would be rounded, so it is written as its digits.
                if (std::abs(i) <= (int64_t(1) << 53)) w.number(row, col, double(i), nullptr);
                else
                    w.text(row, col, std::to_string(i), notExact, where);
            }
            void operator()(double d) const {
                if (std::isfinite(d)) w.number(row, col, d, nullptr);
                else
                    w.text(row, col, pdx::formatDouble(d), notExact, where);
            }
            void operator()(const std::string& s) const { w.text(row, col, s, notExact, where); }
            void operator()(const pdx::Decimal& d) const {
                if (!fitsDouble(d.text)) return w.text(row, col, d.text, notExact, where);
                const size_t point = d.text.find('.');
                // "1.50" has its point at 1, which leaves 4 - 1 - 1 = 2 decimals and the format
                // "0.00", so the last zero still shows.
                const int decimals = point == std::string::npos ? 0 : int(d.text.size() - point - 1);
                w.number(row, col, std::strtod(d.text.c_str(), nullptr), w.decimalFormat(decimals));
            }
            void operator()(pdx::Date d) const {
                if (d.days < kExcelFirstDay) return w.text(row, col, pdx::formatDate(d), notExact, where);
                w.number(row, col, double(d.days - kExcelEpoch), w.date_);
            }
            // Excel keeps a time as a part of a day: 06:00 is 21600000 / 86400000 = 0.25.
            void operator()(pdx::Time t) const { w.number(row, col, t.ms / kDayMs, w.time_); }
            void operator()(pdx::Timestamp t) const {
                // Noon on 1 March 1900 becomes 61.5: whole days before the point, the time after
                // it.
                const double serial = t.ms / kDayMs - kExcelEpoch;
                if (t.ms / kDayMs < kExcelFirstDay) return w.text(row, col, pdx::formatTimestamp(t), notExact, where);
                w.number(row, col, serial, w.timestamp_);
            }
            void operator()(const pdx::Bytes& b) const {
                // Base64 is a third longer than the bytes, so a value of more than about 24 KB no
                // longer fits. It is replaced by a note of its size, since a cut Base64 text would
                // be of little use.
                const std::string text = base64(b.data);
                if (text.size() <= kCellChars) return w.text(row, col, text, notExact, where);
                notExact.add(where(), std::to_string(b.data.size()) + " バイトの値は Excel のセルに入りません");
                w.text(row, col, "(" + std::to_string(b.data.size()) + " バイト)", notExact, where);
            }
        };
        std::visit(Visitor{*this, row, col, notExact, where}, v);
    }

private:
    // The workbook owns the format and frees it on closing.
    lxw_format* format(const char* numbers, bool bold = false) {
        lxw_format* f = workbook_add_format(book_);
        if (*numbers) format_set_num_format(f, numbers);
        if (bold) format_set_bold(f);
        return f;
    }
    // Formats are kept by their number of decimals; without that, each decimal cell would add one
    // more to the workbook.
    lxw_format* decimalFormat(int decimals) {
        auto it = decimals_.find(decimals);
        if (it != decimals_.end()) return it->second;
        const std::string numbers = decimals == 0 ? "0" : "0." + std::string(size_t(decimals), '0');
        return decimals_[decimals] = format(numbers.c_str());
    }
    void number(lxw_row_t row, lxw_col_t col, double d, lxw_format* f) { check(worksheet_write_number(sheet_, row, col, d, f)); }
    // Empty text leaves the cell blank, just as a null does.
    void text(lxw_row_t row, lxw_col_t col, const std::string& s, NotExact& notExact, const std::function<std::string()>& where) {
        if (s.empty()) return;
        if (utf16Units(s) <= kCellChars) return check(worksheet_write_string(sheet_, row, col, s.c_str(), nullptr));
        notExact.add(where(), "Excel のセルに入る 32767 文字までを書きました");
        const std::string cut(firstUnits(s, kCellChars));
        check(worksheet_write_string(sheet_, row, col, cut.c_str(), nullptr));
    }
    void check(lxw_error error) {
        if (error != LXW_NO_ERROR)
            throw pdx::IoError(fileText(file_) + "に書き出せません: " + lxw_strerror(error));
    }

    fs::path file_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* heading_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* time_ = nullptr;
    lxw_format* timestamp_ = nullptr;
    std::map<int, lxw_format*> decimals_;
};

FileExportOutcome writeXlsx(const pdx::sql::Result& rows, Beside& out, const fs::path& file,
                            const std::string& sheetName, const ExportProgress& progress) {
    const int64_t total = rows.rowCount();
    // The heading takes a row, so 1048575 records fit and 1048576 do not. This is checked before
    // the workbook is begun.
    if (total + 1 > kSheetRows)
        throw pdx::ValueError(fileText(file) + "に書き出せません: " + std::to_string(total) +
                              " 行は Excel のシートに入りません（見出しの行を含めて " + std::to_string(kSheetRows) +
                              " 行まで）。CSV に書き出してください");
    out.closeFd();  // the workbook writes the file itself, under the same name
    FileExportOutcome outcome;
    NotExact notExact{outcome};
    XlsxWriter book(out.path(), file, sheetName);
    const auto& columns = rows.columns();
    for (size_t c = 0; c < columns.size(); ++c) book.heading(lxw_col_t(c), columns[c].name);
    for (int64_t r = 0; r < total; ++r) {
        if (r % kProgressEvery == 0 && !askProgress(progress, r, total)) return stoppedAt(r);
        for (size_t c = 0; c < columns.size(); ++c) {
            const pdx::FieldRead read = rows.read(r, int(c));
            auto where = [&] { return placeOf(rows, r, int(c)); };
            if (!read.exact()) notExact.add(where(), read.reason);
            const pdx::Value value = read.status == pdx::FieldRead::Status::Unreadable
                                         ? pdx::Value(std::string(pdx::kUnreadableMark))
                                         : read.value;
            // Row 0 holds the headings, so record r goes to row r + 1.
            book.value(lxw_row_t(r + 1), lxw_col_t(c), value, notExact, where);
        }
    }
    // Closed by hand because the destructor would let an error pass unseen.
    book.close();
    outcome.rows = total;
    return outcome;
}

}  // namespace

FileExportOutcome exportRows(const pdx::sql::Result& rows, const fs::path& file, const FileExportOptions& options,
                             const ExportProgress& progress) {
    const auto hold = rows.holdReads();
    Beside out(file);
    FileExportOutcome outcome =
        options.kind == FileKind::Xlsx
            ? writeXlsx(rows, out, file, options.sheetName, progress)
            : writeCsv(rows, out, file, options.kind == FileKind::CsvShiftJis, progress);
    if (outcome.stopped) return outcome;
    // The answer is ignored: the file is whole by now, so it is too late to stop.
    askProgress(progress, outcome.rows, outcome.rows);
    out.keep();
    return outcome;
}

}  // namespace pdxexport
