#pragma once
// Writing the rows of a result to a file a spreadsheet opens: CSV (RFC 4180: a heading line,
// CR LF line ends, a field quoted when it holds a comma, a quote or a line break) in UTF-8 with
// a byte-order mark or in Shift-JIS, or an Excel workbook (.xlsx, through libxlsxwriter) with
// numbers as numbers, dates and times as Excel dates in their own formats and logical values as
// such.
//
// The file is written beside its name under a temporary one and renamed over it once whole, so
// a failed or stopped export leaves nothing behind and an earlier file of that name as it was.
// A value that cannot be read as stored (a damaged .MB, text its code page does not decode) or
// that the workbook cannot hold whole (a text longer than a cell takes) is written as far as it
// goes and counted; the caller tells the user. Text Shift-JIS cannot hold stops the export.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/sql/result.h"

namespace pdxexport {

enum class FileKind { CsvUtf8, CsvShiftJis, Xlsx };

struct FileExportOptions {
    FileKind kind = FileKind::CsvUtf8;
    std::string sheetName;  // the workbook's sheet; made fit for Excel, "Sheet1" when empty
};

// Asked now and then with the rows written so far and the rows there are; false stops.
using ExportProgress = std::function<bool(int64_t done, int64_t total)>;

struct FileExportOutcome {
    int64_t rows = 0;      // rows written
    bool stopped = false;  // the progress asked to stop: no file was made
    int64_t notExact = 0;  // values not written as stored
    std::string firstNotExact;  // the first of them: its record, field and why
};

// Throws pdx::IoError when the file cannot be made or written, pdx::ValueError for text the
// file's encoding cannot hold or a result larger than a sheet, naming the record and field.
FileExportOutcome exportRows(const pdx::sql::Result& rows, const std::filesystem::path& file,
                             const FileExportOptions& options, const ExportProgress& progress = {});

// Rows an .xlsx sheet holds, its heading line included.
constexpr int64_t kSheetRows = 1048576;

}  // namespace pdxexport
