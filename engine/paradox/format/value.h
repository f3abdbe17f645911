#pragma once
// The values of table fields, as the engine hands them out and takes them in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pdx {

// Day number: day 1 is 0001-01-01 of the proleptic Gregorian calendar.
struct Date {
    int32_t days = 0;
    bool operator==(const Date&) const = default;
};

// Milliseconds since midnight.
struct Time {
    int32_t ms = 0;
    bool operator==(const Time&) const = default;
};

// Milliseconds since day 0 of the Date numbering (day * 86400000 + ms of day).
struct Timestamp {
    double ms = 0;
    bool operator==(const Timestamp&) const = default;
};

// A BCD value as decimal text, e.g. "-12.30", with exactly the field's number of decimals.
struct Decimal {
    std::string text;
    bool operator==(const Decimal&) const = default;
};

// Raw bytes of a Bytes field or of a binary blob (Binary, Formatted memo, OLE, Graphic).
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// NULL is std::monostate. Alpha and Memo text is UTF-8 std::string; Short, Long and
// Autoincrement are int64_t; Number and Currency double; Logical bool.
using Value = std::variant<std::monostate, bool, int64_t, double, std::string, Decimal, Date, Time, Timestamp, Bytes>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// A field's value as far as it can be read, for those who show every record of a table even
// when some values in it cannot be read (a missing or damaged .MB, text its code page does not
// decode). Only an exact value may be written back or compared as the stored one.
struct FieldRead {
    enum class Status {
        Exact,       // the value as stored
        Marked,      // text with 〓 (text::kUndecodableMark) for each byte that did not decode
        Unreadable,  // nothing could be read; `value` is NULL
    };
    Value value;
    Status status = Status::Exact;
    std::string reason;  // why it is not exact: the reader's error, naming table and field
    bool exact() const { return status == Status::Exact; }
};

// What stands in place of a value that could not be read at all.
constexpr const char* kUnreadableMark = "(読み込めません)";

// Civil date <-> day number.
struct CivilDate {
    int year = 1, month = 1, day = 1;
};
int32_t daysFromCivil(int year, int month, int day);
CivilDate civilFromDays(int32_t days);

// Text forms used by the command line and the SQL bridge:
// Date YYYY-MM-DD, Time HH:MM:SS[.mmm], Timestamp YYYY-MM-DD HH:MM:SS[.mmm].
std::string formatDate(Date d);
std::string formatTime(Time t);
std::string formatTimestamp(Timestamp ts);
// And back; nullopt for text in no such form or naming no such day or time. A timestamp may be
// a date alone, and may have 'T' for the space.
std::optional<Date> parseDate(std::string_view text);
std::optional<Time> parseTime(std::string_view text);
std::optional<Timestamp> parseTimestamp(std::string_view text);
// Shortest text that reads back to the same double.
std::string formatDouble(double d);

// Number text without its leading '+', which from_chars does not take; "+-1" keeps it, so
// that it is still refused.
std::string_view withoutPlus(std::string_view s);

}  // namespace pdx
