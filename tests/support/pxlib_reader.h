#pragma once
// Reading a .DB with pxlib (Debian's 0.6.8), as a second opinion on what a table holds.
//
// The .MB is never attached: 0.6.8 aborts when it is. Blob fields are therefore left out.
// Values come back in the text forms `pdx dump` prints (see README.md: integers, shortest
// round-trip doubles, BCD with the field's decimals, true/false, ISO dates and times, base64
// for Bytes, UTF-8 for Alpha), decoded by pxlib's own PX_get_data_* functions.
// Where 0.6.8 is known to report a value wrongly the cell says so instead of guessing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pdxtest {

struct PxCell {
    enum class Kind {
        Value,        // `text` holds pxlib's value
        Null,         // pxlib says NULL
        Blob,         // a blob field: not read (the .MB is not attached)
        NullMisread,  // the field is all zero bytes (NULL) but 0.6.8 reports a value; `text` says which
        Unreliable,   // pxlib's answer is known to be wrong here; `text` says why
    };
    Kind kind = Kind::Null;
    std::string text;
};

struct PxField {
    std::string name;  // raw bytes, as pxlib returns them (not converted)
    int type = 0;      // Paradox type code
    int size = 0;      // pxlib's px_flen
    int decimals = 0;  // pxlib's px_fdc
};

struct PxTable {
    int codePage = 0;
    int recordCount = 0;  // from pxlib's header
    int fileVersion = 0;  // pxlib's px_fileversion (30, 35, 40, 50, 70)
    std::vector<PxField> fields;
    std::vector<std::vector<PxCell>> records;  // in the order PX_get_record gives them
    std::vector<int> numbers;                  // the record number of each
    bool alphaConvertedByPxlib = false;        // false: Alpha bytes were converted here with iconv
    std::vector<std::string> messages;         // pxlib's errors and warnings
};

// Reads every record of `db` with pxlib. `fallbackCodePage` is used for Alpha text when
// pxlib cannot convert (tables without a stored code page); 437 as the engine assumes.
// Throws std::runtime_error when pxlib cannot open the file or read a record. With `step` > 1,
// only every step-th record and the last (for tables too big to hold).
PxTable readWithPxlib(const std::filesystem::path& db, int fallbackCodePage = 437, int step = 1);

// Converts bytes from "CP<codePage>" to UTF-8 with iconv; nullopt when iconv cannot.
std::optional<std::string> iconvToUtf8(const std::string& bytes, int codePage);
// UTF-8 to "CP<codePage>"; throws std::runtime_error when iconv cannot.
std::string iconvFromUtf8(const std::string& utf8, int codePage);

std::string base64Encode(const std::string& bytes);

}  // namespace pdxtest
