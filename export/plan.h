#pragma once
// What a Paradox table becomes in another database: its columns, primary key and indexes, and
// the notes an export keeps of values that did not go over as they were.
//
// A plan is made once per table from its header; a target renames what it cannot hold (long
// names, reserved names) and fits each value to what its column can keep, saying so in the
// report. Rows travel as engine values (pdx::Value), one per column.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"

namespace pdx {
class Table;
}

namespace pdxexport {

using Row = std::vector<pdx::Value>;

struct Column {
    std::string name;  // in the target
    pdx::Field field;  // the Paradox field it comes from
    // The field's validity checks that the target keeps (NOT NULL, CHECK, DEFAULT).
    bool required = false;
    std::optional<pdx::Value> minimum, maximum, defaultValue;
};

struct Index {
    std::string name;  // in the target
    std::vector<int> columns;
    bool unique = false;
};

// A referential integrity rule of the table as the child: its columns must hold a key of the
// parent. The exporter fills in the parent's names in the target once it knows them.
struct ForeignKey {
    std::string name;        // the rule's name
    std::string parentFile;  // the parent's file name, as the .VAL stores it
    std::vector<int> columns, parentFields;
    bool cascade = false;  // key changes of the parent go on to the children; otherwise refused
    std::string parent;    // in the target
    std::vector<std::string> parentColumns;
};

struct TablePlan {
    std::string source;  // the table's name in the folder
    std::string name;    // in the target
    std::vector<Column> columns;
    int keyCount = 0;        // the leading columns that form the primary key
    int identity = -1;       // the autoincrement column, -1 when there is none
    int64_t lastIssued = 0;  // the table's counter: the last autoincrement value handed out
    std::vector<Index> indexes;
    std::vector<ForeignKey> foreignKeys;
};

// One kind of thing that happened to values of a column (or to a table, column empty).
struct Notice {
    std::string table;
    std::string column;
    std::string what;   // Japanese, for the user
    bool lost = false;  // information did not reach the target
    int64_t count = 0;
    int64_t firstRecord = 0;  // 1-based record number of the first case, 0 when none applies
};

class Report {
public:
    void note(const std::string& table, const std::string& column, const std::string& what, bool lost,
              int64_t record = 0);
    const std::vector<Notice>& notices() const { return notices_; }
    bool anyLost() const;

private:
    std::vector<Notice> notices_;
};

// Columns and key of `table`; indexes come from its secondary index files (.Xnn, .XGn) beside
// it. An index file that cannot be read is left out and noted in `report`.
TablePlan planTable(const pdx::Table& table, Report& report);

// Leaves out of `plan` the checks that rows of `table` already break, noting each in `report`:
// the target would refuse those rows, and no row may be lost. Reads the table once.
void dropBrokenRules(const pdx::Table& table, TablePlan& plan, Report& report);

// The value as an SQL literal in text, numbers bare, logicals as `yes` / `no`; empty when
// the value has no literal (NULL, bytes, a number that is not finite).
std::string literal(const pdx::Value& v, const char* yes, const char* no);

// How a target writes a column's checks: its logical literals, what follows a text column in a
// comparison (a collation ordering by bytes, as the checks were tested), and the expression
// that makes a BCD column's value a number ({} stands for the column).
struct Dialect {
    const char* yes;
    const char* no;
    const char* textOrder;
    const char* bcdNumber;
};
// " NOT NULL DEFAULT x CHECK (...)" for the column's checks, each one it has a literal for.
std::string columnRules(const Column& c, const std::string& quotedName, const Dialect& d);

// The name a target gives the plan's foreign key `k` (unique within the table).
std::string foreignKeyName(const TablePlan& plan, size_t k);
// "CONSTRAINT n FOREIGN KEY (...) REFERENCES p (...) ON UPDATE ... ON DELETE NO ACTION".
std::string foreignKeyClause(const TablePlan& plan, size_t k);
// A query giving the number of rows of the plan's table whose foreign key `k` (all of its
// columns set) names no row of the parent.
std::string orphanQuery(const TablePlan& plan, size_t k);

// A canonical byte form of values, equal exactly when the values are equal (doubles by their
// bits): the key of a row in a map, or the input of a row's hash.
void appendValue(std::string& out, const pdx::Value& v);
std::string encodeValues(const Row& row, size_t count);

// Text forms the targets store and give back. Each returns false when the text is not one.
bool parseDate(std::string_view s, pdx::Date& out);            // [-]YYYY-MM-DD[ BC]
bool parseTime(std::string_view s, pdx::Time& out);            // HH:MM:SS[.fraction]
bool parseTimestamp(std::string_view s, pdx::Timestamp& out);  // date, one space, time
std::string hexOf(std::string_view bytes);
void appendHex(std::string& out, std::string_view bytes);

// Append the texts of pdx::formatDate, formatTime and formatTimestamp, and of numbers in
// shortest round-trip form, without a formatting call for each: rows go out by the million.
void appendDate(std::string& out, pdx::Date d);
void appendTime(std::string& out, pdx::Time t);
void appendTimestamp(std::string& out, pdx::Timestamp t);
void appendNumber(std::string& out, int64_t n);
void appendNumber(std::string& out, double d);
bool unhex(std::string_view hex, std::string& out);

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cutUtf8(const std::string& s, size_t bytes);

// A name of the folder (a file name is bytes) as the user reads it in a message: each byte
// that is not part of well-formed UTF-8 written as \xHH.
std::string readableName(std::string_view bytes);

}  // namespace pdxexport
