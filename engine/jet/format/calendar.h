#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdx::sql {

// A date and time as Jet sees it. A value with no date part lies on Jet's day zero,
// 1899-12-30, so that arithmetic on a time alone behaves as in Jet.
struct DateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool hasDate = false;
    bool hasTime = false;
};

bool isValidDate(int year, int month, int day);
int daysInMonth(int year, int month);

// Days since 1970-01-01 and back.
std::int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(std::int64_t days, DateTime& into);

// Milliseconds since 1970-01-01 00:00:00 and back; the shape flags are kept by the caller.
std::int64_t toMillis(const DateTime& value);
void setFromMillis(std::int64_t millis, DateTime& into);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" (or 'T' between), "HH:MM[:SS[.fff]]";
// '/' is taken for '-' as well.
std::optional<DateTime> parseIsoDateTime(std::string_view text);

// Prints only the parts the value has; milliseconds only when they are not zero.
std::string formatIso(const DateTime& value);

// The local time of the machine now.
DateTime localNow();

}  // namespace pdx::sql
