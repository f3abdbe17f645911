// Calendar arithmetic and the text forms of values.
#include <gtest/gtest.h>
// paradox.h has no C++ guard.
extern "C" {
#include <paradox.h>
}

#include <climits>
#include <cmath>

#include "engine/paradox/format/value.h"

using namespace pdx;

namespace {

// Julian day number of 0001-01-01 minus one: pxlib counts days that way.
constexpr long kSdnOfDayZero = 1721425;

TEST(Calendar, KnownDayNumbers) {
    const struct {
        int y, m, d;
        int32_t days;
    } cases[] = {
        {1, 1, 1, 1},          {1, 12, 31, 365},     {4, 3, 1, 1156},      {1582, 10, 15, 577736},
        {1600, 2, 29, 584082}, {1900, 3, 1, 693655}, {1970, 1, 1, 719163}, {1996, 5, 4, 728783},
        {2000, 2, 29, 730179}, {2000, 3, 1, 730180}, {2020, 2, 1, 737456}, {9999, 12, 31, 3652059},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days);
        CivilDate back = civilFromDays(c.days);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
    }
}

// Every day of years 1..9999 against pxlib's Gregorian conversion, both ways.
TEST(Calendar, AgreesWithPxlibOverTheWholeRange) {
    for (int32_t days = 1; days <= 3652059; ++days) {
        CivilDate c = civilFromDays(days);
        int y, m, d;
        PX_SdnToGregorian(days + kSdnOfDayZero, &y, &m, &d);
        ASSERT_TRUE(c.year == y && c.month == m && c.day == d) << days;
        ASSERT_EQ(daysFromCivil(c.year, c.month, c.day), days);
    }
}

TEST(Calendar, ExtremeDayNumbersRoundTrip) {
    const int32_t cases[] = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX};
    for (int32_t days : cases) {
        SCOPED_TRACE(days);
        CivilDate c = civilFromDays(days);
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), days);
    }
    CivilDate zero = civilFromDays(0);
    EXPECT_EQ(zero.year, 0);
    EXPECT_EQ(zero.month, 12);
    EXPECT_EQ(zero.day, 31);
}

// A day or month outside its range counts on from the date as the calendar does (month 13 is
// January of the next year, day 0 the last of the month before), and a count beyond 32 bits
// wraps instead of overflowing (which a sanitizer build would stop at).
TEST(Calendar, OutOfRangeInputsDoNotTrap) {
    const int extremes[] = {INT_MIN, -1, 0, 13, INT_MAX};
    for (int y : extremes)
        for (int m : extremes)
            for (int d : extremes) (void)daysFromCivil(y, m, d);
    const auto wrapped = [](int64_t days) { return int32_t(uint32_t(uint64_t(days))); };
    for (int y : {INT_MIN + 1, -4713, 0, 1996, INT_MAX - 1}) {
        for (int d : extremes) {
            SCOPED_TRACE(std::to_string(y) + ", day " + std::to_string(d));
            EXPECT_EQ(daysFromCivil(y, 13, d), daysFromCivil(y + 1, 1, d));
            EXPECT_EQ(daysFromCivil(y, 0, d), daysFromCivil(y - 1, 12, d));
            EXPECT_EQ(daysFromCivil(y, 5, d), wrapped(int64_t(daysFromCivil(y, 5, 1)) + d - 1));
        }
    }
    // 400 years are 146097 days at either end of the years an int holds.
    EXPECT_EQ(uint32_t(daysFromCivil(INT_MAX, 3, 1)) - uint32_t(daysFromCivil(INT_MAX - 400, 3, 1)), 146097u);
    EXPECT_EQ(uint32_t(daysFromCivil(INT_MIN + 400, 3, 1)) - uint32_t(daysFromCivil(INT_MIN, 3, 1)), 146097u);
}

TEST(ValueText, Dates) {
    const struct {
        int32_t days;
        const char* text;
    } cases[] = {
        {1, "0001-01-01"}, {728783, "1996-05-04"}, {737456, "2020-02-01"},   {3652059, "9999-12-31"},
        {0, "0000-12-31"}, {-366, "-0001-12-31"},  {3652060, "10000-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDate(Date{c.days}), c.text);
}

TEST(ValueText, Times) {
    const struct {
        int32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},           {3601000, "01:00:01"},      {3601500, "01:00:01.500"},
        {3601007, "01:00:01.007"}, {86399999, "23:59:59.999"}, {-1000, "-00:00:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTime(Time{c.ms}), c.text);
}

TEST(ValueText, Timestamps) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {63716202001000.0, "2020-02-01 01:00:01"},
        {63716202001250.0, "2020-02-01 01:00:01.250"},
        {63716202001249.6, "2020-02-01 01:00:01.250"},  // nearest millisecond
        {63716198400000.0 - 0.4, "2020-02-01 00:00:00"},
        {63716198400000.0 - 1, "2020-01-31 23:59:59.999"},
        {86400000.0, "0001-01-01 00:00:00"},
        {-1.0, "0000-12-30 23:59:59.999"},
        {NAN, "NaN"},
        {1e300, "1e+300"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTimestamp(Timestamp{c.ms}), c.text) << c.ms;
}

TEST(ValueText, Doubles) {
    const struct {
        double d;
        const char* text;
    } cases[] = {
        {12.0, "12"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {12.34, "12.34"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDouble(c.d), c.text);
}

TEST(ValueText, DoublesReadBackExactly) {
    const double values[] = {1.0 / 3, 2.0 / 3, 1e-7, 123456789.123456789, 1.7976931348623157e308};
    for (double d : values) EXPECT_EQ(std::stod(formatDouble(d)), d);
}

}  // namespace
