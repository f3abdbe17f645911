// The typed forms of dates and times (picture_forms.h).
#include "engine/paradox/rules/picture_forms.h"

#include <cmath>
#include <cstdio>

#include "engine/time_units.h"

namespace pdx {
namespace {

// Pads to at least two digits, so 5 gives "05" and 12 gives "12".
std::string twoDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Builds 40 texts per date: two year lengths, with and without leading zeros, and for each of
// those three orders under three separators plus one form with the month's name. Duplicates stay
// in: for 12 November the zeroed and plain forms are the same.
std::vector<std::string> dateForms(Date d) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilDate c = civilFromDays(d.days);
    // A year outside 1 to 9999 yields no forms, which also leaves a timestamp on such a day with
    // none.
    if (c.year < 1 || c.year > 9999) return {};
    const std::string year = std::to_string(c.year), shortYear = twoDigits(c.year % 100);
    std::vector<std::string> forms;
    for (const std::string& y : {shortYear, year}) {
        for (bool zeros : {true, false}) {
            const std::string m = zeros ? twoDigits(c.month) : std::to_string(c.month);
            const std::string day = zeros ? twoDigits(c.day) : std::to_string(c.day);
            for (const char* sep : {"/", ".", "-"}) {
                forms.push_back(m + sep + day + sep + y);    // month first
                forms.push_back(day + sep + m + sep + y);    // day first
                forms.push_back(y + sep + m + sep + day);    // year first
            }
            forms.push_back(day + "-" + kMonths[c.month - 1] + "-" + y);
        }
    }
    return forms;
}

// The milliseconds, which no one types, are in no form; a time with seconds has no form
// without them.
std::vector<std::string> clockForms(int64_t ms) {
    const int h = int(ms / 3'600'000), m = int(ms / 60'000 % 60), s = int(ms / 1000 % 60);
    // Hours 0 and 12 both show as 12 on the twelve-hour clock, and 13 shows as 1. The suffix comes
    // from the 24-hour value, so 0:05 becomes "12:05 AM".
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    const std::string half = h < 12 ? " AM" : " PM";
    std::vector<std::string> forms;
    for (bool twelve : {false, true}) {
        const int hour = twelve ? h12 : h;
        for (const std::string& hours : {twoDigits(hour), std::to_string(hour)}) {
            const std::string suffix = twelve ? half : "";
            forms.push_back(hours + ":" + twoDigits(m) + ":" + twoDigits(s) + suffix);
            // With seconds of 0 the short form is added beside the long one: 13:05:00 gives
            // "13:05:00", "13:05", "01:05:00 PM" and "1:05 PM" among others.
            if (s == 0) forms.push_back(hours + ":" + twoDigits(m) + suffix);
        }
    }
    return forms;
}

}  // namespace

std::vector<std::string> typedForms(const Value& v) {
    if (const auto* d = std::get_if<Date>(&v)) return dateForms(*d);
    if (const auto* t = std::get_if<Time>(&v)) {
        if (t->ms < 0 || t->ms >= kMsPerDay) return {};
        return clockForms(t->ms);
    }
    if (const auto* ts = std::get_if<Timestamp>(&v)) {
        const double rounded = std::round(ts->ms);
        // Written as a negated range so that NaN, which fails both comparisons, is turned away
        // too. The upper limit keeps the day number within int32_t for the cast below; dateForms
        // still decides on the year.
        if (!(rounded >= 0 && rounded < double(kMsPerDay) * 3'700'000)) return {};
        const auto ms = static_cast<int64_t>(rounded);
        std::vector<std::string> forms;
        const auto clocks = clockForms(ms % kMsPerDay);
        // Pairs each date form with each clock form. At noon exactly there are 8 clock texts, so
        // 40 dates give 320 results.
        for (const std::string& date : dateForms(Date{static_cast<int32_t>(ms / kMsPerDay)}))
            for (const std::string& clock : clocks) forms.push_back(date + " " + clock);
        return forms;
    }
    return {};
}

}  // namespace pdx
