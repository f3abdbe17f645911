#include "engine/paradox/format/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/time_units.h"

namespace pdx {
namespace {

// 0001-01-01 counted from 1970-01-01 is -719162; day numbers start at 1 on that date.
constexpr int64_t kUnixEpochDay = 719163;

// Hinnant's era-based algorithms, in 64 bits so that every int32 input stays defined.
int64_t daysSinceUnixEpoch(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (m + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string fractionSuffix(int64_t msOfSecond) {
    if (msOfSecond == 0) return "";
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(msOfSecond));
    return buf;
}

// Time of day without a sign; hours are not wrapped so that odd stored values stay visible.
std::string clockText(int64_t ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
    return buf + fractionSuffix(ms % 1000);
}

bool parseDigits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

int32_t daysFromCivil(int year, int month, int day) {
    // Out-of-range input wraps (defined for integer conversion since C++20) instead of trapping.
    return static_cast<int32_t>(daysSinceUnixEpoch(year, month, day) + kUnixEpochDay);
}

CivilDate civilFromDays(int32_t days) {
    int64_t z = int64_t(days) - kUnixEpochDay + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

std::string formatDate(Date d) {
    CivilDate c = civilFromDays(d.days);
    // Years before 1 follow ISO 8601: year 0 is 1 BC, and the sign precedes four digits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02d", c.year < 0 ? "-" : "", std::abs(c.year), c.month, c.day);
    return buf;
}

std::string formatTime(Time t) {
    int64_t ms = t.ms;
    return ms < 0 ? "-" + clockText(-ms) : clockText(ms);
}

std::string formatTimestamp(Timestamp ts) {
    double rounded = std::round(ts.ms);
    constexpr double kLimit = double(std::numeric_limits<int32_t>::max()) * double(kMsPerDay);
    // Beyond the day numbers a Date can hold there is no calendar text; show the number.
    if (!(std::fabs(rounded) < kLimit)) return formatDouble(ts.ms);
    int64_t ms = static_cast<int64_t>(rounded);
    int64_t day = ms / kMsPerDay;
    int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) {  // floor division: times before day 0 still count forward from midnight
        day -= 1;
        msOfDay += kMsPerDay;
    }
    return formatDate(Date{static_cast<int32_t>(day)}) + " " + clockText(msOfDay);
}

std::optional<Date> parseDate(std::string_view s) {
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!parseDigits(s, 0, 4, y) || !parseDigits(s, 5, 2, m) || !parseDigits(s, 8, 2, d)) return std::nullopt;
    int32_t days = daysFromCivil(y, m, d);
    CivilDate back = civilFromDays(days);  // catches 02-30, 13-01 and the like
    if (back.year != y || back.month != m || back.day != d) return std::nullopt;
    return Date{days};
}

// "HH:MM:SS[.m[m[m]]]".
std::optional<Time> parseTime(std::string_view s) {
    int h, m, sec, frac = 0;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
    if (!parseDigits(s, 0, 2, h) || !parseDigits(s, 3, 2, m) || !parseDigits(s, 6, 2, sec)) return std::nullopt;
    if (s.size() > 8) {
        size_t n = s.size() - 9;
        if (s[8] != '.' || n < 1 || n > 3 || !parseDigits(s, 9, n, frac)) return std::nullopt;
        for (size_t i = n; i < 3; ++i) frac *= 10;
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return Time{((h * 60 + m) * 60 + sec) * 1000 + frac};
}

std::optional<Timestamp> parseTimestamp(std::string_view s) {
    auto day = parseDate(s.substr(0, 10));
    if (!day) return std::nullopt;
    int32_t ms = 0;
    if (s.size() > 10) {
        if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
        auto t = parseTime(s.substr(11));
        if (!t) return std::nullopt;
        ms = t->ms;
    }
    return Timestamp{double(int64_t(day->days) * kMsPerDay + ms)};
}

std::string formatDouble(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

std::string_view withoutPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    return s;
}

}  // namespace pdx
