#pragma once
// Every error the engine raises on purpose. Each message names the file (or field, or place in
// the statement) and what is wrong.
#include <stdexcept>
#include <string>

namespace pdx {

// What a user reads when memory runs out: std::bad_alloc carries only its C++ name.
inline constexpr const char* kOutOfMemory = "メモリが足りません。";

// Base of the table engine's errors.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read or written.
class IoError : public Error {
public:
    using Error::Error;
};

// A file whose bytes do not form a valid table, index or blob file.
class FormatError : public Error {
public:
    using Error::Error;
};

// A password-protected table.
class EncryptedError : public Error {
public:
    using Error::Error;
};

// A value that a field cannot hold, or text a code page cannot hold.
class ValueError : public Error {
public:
    using Error::Error;
};

// A table this version cannot keep right (secondary indexes, validity rules, encryption ...).
class ReadOnlyError : public Error {
public:
    using Error::Error;
};

// A table another process is committing to, or keeps locked, for longer than the engine waits.
class BusyError : public Error {
public:
    using Error::Error;
};

// A new table whose name a table of the folder has already.
class TableExistsError : public ValueError {
public:
    using ValueError::ValueError;
};

// A new or changed record whose key another record already has.
class KeyViolation : public ValueError {
public:
    using ValueError::ValueError;
};

// A change whose key the table's sort order cannot be trusted to place.
class CollationError : public ValueError {
public:
    using ValueError::ValueError;
};

// A record that breaks a validity check of its table (required, minimum, maximum, picture,
// lookup).
class ValidityError : public ValueError {
public:
    using ValueError::ValueError;
};

namespace sql {

// Raised for faults found in a statement before SQLite sees it, so the caller can show them
// exactly like SQLite's own errors. Its message is already in the words a user reads.
class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sql
}  // namespace pdx
