/*
 * Converts dates and times between ISO-like text, separate fields and a count of milliseconds
 * since 1970. Parsing reads through a TextCursor into a DateTime, setting hasDate and hasTime for
 * the parts it found, and formatIso uses those flags to decide what to print. The millisecond
 * conversions go through the day-count functions, which rest on std::chrono's calendar, and they
 * leave the flags alone.
 */
#include "engine/jet/format/calendar.h"

#include "engine/jet/format/text_cursor.h"
#include "engine/time_units.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace pdx::sql {
namespace {

// C++ division truncates towards zero, which is wrong for moments before 1970: -1 ms must fall on
// day -1, not day 0. When there is a remainder and the signs differ, the quotient is lowered by
// one.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool readDate(TextCursor& in, DateTime& out) {
    auto year = in.digits(4, 4);
    if (!year) return false;
    // The first separator is remembered and required again after the month, so 2020-01/02 is
    // refused.
    char sep = in.peek();
    if (sep != '-' && sep != '/') return false;
    in.take(sep);
    auto month = in.digits(1, 2);
    if (!month || !in.take(sep)) return false;
    auto day = in.digits(1, 2);
    if (!day || !isValidDate(*year, *month, *day)) return false;
    out.year = *year;
    out.month = *month;
    out.day = *day;
    out.hasDate = true;
    return true;
}

bool readFraction(TextCursor& in, DateTime& out) {
    std::size_t count = 0;
    auto fraction = in.digits(1, 3, &count);
    if (!fraction) return false;
    // Scales by the number of digits read: ".5" is 5 with one digit, so it is multiplied by ten
    // twice and gives 500 ms.
    for (; count < 3; ++count) *fraction *= 10;
    out.millisecond = *fraction;
    in.digits(0, 32);  // finer digits than milliseconds are dropped
    return true;
}

bool readTime(TextCursor& in, DateTime& out) {
    auto hour = in.digits(1, 2);
    if (!hour || !in.take(':')) return false;
    auto minute = in.digits(2, 2);
    if (!minute) return false;
    int second = 0;
    if (in.take(':')) {
        auto s = in.digits(2, 2);
        if (!s) return false;
        second = *s;
        if (in.take('.') && !readFraction(in, out)) return false;
    }
    // The millisecond may already be written to out when this refuses the time; parseIsoDateTime
    // then drops the whole value, so no caller sees it half filled.
    if (*hour > 23 || *minute > 59 || second > 59) return false;
    out.hour = *hour;
    out.minute = *minute;
    out.second = second;
    out.hasTime = true;
    return true;
}

}  // namespace

bool isValidDate(int year, int month, int day) {
    // The month is checked before daysInMonth is called, which needs one from 1 to 12.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

int daysInMonth(int year, int month) {
    using namespace std::chrono;
    // Takes the day number of the month's last day, so leap years come from the calendar: 29 for
    // February 2020.
    return static_cast<int>(static_cast<unsigned>(
        year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day()));
}

std::int64_t daysFromCivil(int year, int month, int day) {
    using namespace std::chrono;
    auto date = std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day);
    return sys_days(date).time_since_epoch().count();
}

void civilFromDays(std::int64_t days, DateTime& into) {
    using namespace std::chrono;
    year_month_day date{sys_days(std::chrono::days(days))};
    into.year = static_cast<int>(date.year());
    into.month = static_cast<int>(static_cast<unsigned>(date.month()));
    into.day = static_cast<int>(static_cast<unsigned>(date.day()));
}

std::int64_t toMillis(const DateTime& value) {
    std::int64_t timeOfDay = ((value.hour * 60LL + value.minute) * 60 + value.second) * 1000 + value.millisecond;
    // A time alone lies on 1899-12-30, day -25569, so its result is negative: 06:00 gives
    // -2209140000000.
    return daysFromCivil(value.year, value.month, value.day) * kMsPerDay + timeOfDay;
}

void setFromMillis(std::int64_t millis, DateTime& into) {
    std::int64_t days = floorDiv(millis, kMsPerDay);
    // Because the day was rounded down, the rest is never negative, and the remainders below give
    // valid clock fields even before 1970.
    std::int64_t rest = millis - days * kMsPerDay;
    civilFromDays(days, into);
    into.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    into.second = static_cast<int>(rest % 60);
    rest /= 60;
    into.minute = static_cast<int>(rest % 60);
    into.hour = static_cast<int>(rest / 60);
}

std::optional<DateTime> parseIsoDateTime(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    DateTime value;
    TextCursor in(text);
    // A colon at index 1 or 2 means an hour of one or two digits, as in "9:05" or "09:05"; a date
    // has year digits there.
    bool timeOnly = text.size() > 2 && (text[1] == ':' || text[2] == ':');
    if (timeOnly) {
        if (!readTime(in, value)) return std::nullopt;
    } else {
        if (!readDate(in, value)) return std::nullopt;
        // Once a separator has been taken, a time must follow: "2020-01-02T" is refused.
        if ((in.take(' ') || in.take('T')) && !readTime(in, value)) return std::nullopt;
    }
    // Trailing text after a valid date or time makes the whole input invalid.
    if (!in.done()) return std::nullopt;
    return value;
}

std::string formatIso(const DateTime& value) {
    char buffer[48];
    std::string out;
    if (value.hasDate) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", value.year, value.month, value.day);
        out = buffer;
    }
    // A value with neither flag set still prints its time, so the result is never empty.
    if (value.hasTime || !value.hasDate) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", value.hour, value.minute, value.second);
        if (!out.empty()) out += ' ';
        out += buffer;
        if (value.millisecond != 0) {
            std::snprintf(buffer, sizeof buffer, ".%03d", value.millisecond);
            out += buffer;
        }
    }
    return out;
}

DateTime localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DateTime value;
    // std::tm counts years from 1900 and months from 0. Milliseconds stay 0, as std::time gives
    // whole seconds.
    value.year = local.tm_year + 1900;
    value.month = local.tm_mon + 1;
    value.day = local.tm_mday;
    value.hour = local.tm_hour;
    value.minute = local.tm_min;
    value.second = local.tm_sec;
    value.hasDate = true;
    value.hasTime = true;
    return value;
}

}  // namespace pdx::sql
