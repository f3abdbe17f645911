#pragma once
// The root of every error the project raises on purpose, and the engine's own kinds. Each
// message names the file (or field, or place in the statement) and what is wrong; kind() is the
// Japanese sentence that says what sort of fault it is, so a caller catches Error alone and
// shows message(). Errors that belong to one part derive from these in its own header: a stale
// index (paradox/table/primary_index.h), the SQL workbench's files, the access interface, the
// export's targets and pdx's command line.
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdx {

// What a user reads when memory runs out: std::bad_alloc carries only its C++ name.
inline constexpr const char* kOutOfMemory = "メモリが足りません。";

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // What sort of fault this is, as put before what() when it is shown; empty when what()
    // already says it whole.
    virtual std::string_view kind() const noexcept { return {}; }

    // The text a user reads: the kind, then the detail.
    std::string message() const {
        const std::string_view k = kind();
        return k.empty() ? std::string(what()) : std::string(k) + ": " + what();
    }
};

// A file that cannot be opened, read or written.
class IoError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "ファイルを読み書きできません"; }
};

// A file whose bytes do not form a valid table, index or blob file.
class FormatError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "テーブルのファイルが壊れています"; }
};

// A password-protected table.
class EncryptedError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "パスワードで保護されたテーブルです"; }
};

// A value that a field cannot hold, or text a code page cannot hold.
class ValueError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "値がフィールドに合いません"; }
};

// A table that cannot be written: a file the process may not write, a write-protect mark, a
// symbolic link, a missing or unreadable .MB, or what this version cannot keep in step (a
// secondary index of a table without a key, a sort order it does not know, an index stored
// scrambled, a validity rule or referential integrity it cannot enforce).
class ReadOnlyError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override { return "読み取り専用のテーブルです"; }
};

// A table another process is committing to, or keeps locked, for longer than the engine waits.
class BusyError : public Error {
public:
    using Error::Error;
    std::string_view kind() const noexcept override {
        return "テーブルはほかの処理が使用中です。しばらくしてからやり直してください";
    }
};

// A new table whose name a table of the folder has already. Its message says so whole.
class TableExistsError : public ValueError {
public:
    using ValueError::ValueError;
    std::string_view kind() const noexcept override { return {}; }
};

// A new or changed record whose key another record already has.
class KeyViolation : public ValueError {
public:
    using ValueError::ValueError;
    std::string_view kind() const noexcept override { return "キー違反です"; }
};

// A change whose key the table's sort order cannot be trusted to place.
class CollationError : public ValueError {
public:
    using ValueError::ValueError;
    std::string_view kind() const noexcept override { return "キーの並び順を決められません"; }
};

// A record that breaks a validity check of its table (required, minimum, maximum, picture,
// lookup).
class ValidityError : public ValueError {
public:
    using ValueError::ValueError;
    std::string_view kind() const noexcept override { return "入力規則に違反しています"; }
};

// What a user reads of any exception: the project's errors with their kind, a lack of memory in
// Japanese, anything else from a library with its own words.
inline std::string messageOf(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return kOutOfMemory;
    return e.what();
}

namespace sql {

// Raised for faults found in a statement before SQLite sees it, and for the engine's errors
// once the SQL layer has worded them, so the caller can show them exactly like SQLite's own
// errors. Its message is already in the words a user reads.
class SqlError : public Error {
public:
    using Error::Error;
};

}  // namespace sql
}  // namespace pdx
