/*
 * Prints a date and time by a Jet format pattern. formatDate turns an empty pattern or "General
 * Date" over to generalDate, replaces any other named form by its pattern, and takes the rest as a
 * custom pattern; all of these end in a DatePrinter, which walks the pattern once and appends to
 * its output. The printer remembers whether the last field was an hour, because that decides what
 * an m means. isDatePattern answers separately whether a pattern is meant for dates.
 */
#include "engine/jet/format/date_format.h"

#include <cstdio>
#include <tuple>

namespace pdx::sql {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Needs at to be no more than text.size(), since the unsigned subtraction would wrap round; the
// callers pass only positions inside the pattern.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && equalsIgnoringCase(text.substr(at, prefix.size()), prefix);
}

struct NamedDate {
    std::string_view name;
    std::string_view pattern;
};

constexpr NamedDate namedDates[] = {
    {"Long Date", "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\""},
    {"Medium Date", "yy/mm/dd"},
    {"Short Date", "yyyy/mm/dd"},
    {"Long Time", "h:nn:ss"},
    {"Medium Time", "hh:nn AM/PM"},
    {"Short Time", "hh:nn"},
};

std::string padded(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

int dayOfYear(const DateTime& value) {
    // The difference from 1 January is 0 on that day, hence the added one: 1 February gives 31 + 1
    // = 32.
    return static_cast<int>(daysFromCivil(value.year, value.month, value.day) - daysFromCivil(value.year, 1, 1)) + 1;
}

// Holds a reference to the value and a view of the pattern, so both must outlive the printer. It
// is made for a single run, as the position and output are not reset.
class DatePrinter {
public:
    DatePrinter(const DateTime& value, std::string_view pattern)
        : value_(value), pattern_(pattern), twelveHour_(hasMeridiem(pattern)) {}

    std::string run() {
        while (pos_ < pattern_.size()) step();
        return out_;
    }

private:
    static bool hasMeridiem(std::string_view pattern) {
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (startsWithIgnoringCase(pattern, i, "AM/PM") || startsWithIgnoringCase(pattern, i, "A/P")) return true;
        return false;
    }

    // Expects letter in lower case; it is compared with the lowered pattern, so "Yy" is a run of
    // two.
    std::size_t runLength(char letter) const {
        std::size_t end = pos_;
        while (end < pattern_.size() && lower(pattern_[end]) == letter) ++end;
        return end - pos_;
    }

    void step() {
        char c = lower(pattern_[pos_]);
        // The marker has to be tried before the fields, or the M of "AM/PM" would be printed as a
        // month.
        if (meridiem()) return;
        if (c == '"') return quotedLiteral();
        // A backslash copies the next character as it is; one at the very end has nothing to
        // escape and is copied itself below.
        if (c == '\\' && pos_ + 1 < pattern_.size()) {
            out_ += pattern_[pos_ + 1];
            pos_ += 2;
            return;
        }
        std::size_t run = runLength(c);
        if (run == 0 || !field(c, run)) {
            // Copies the character from the pattern rather than c, which has been lowered.
            out_ += pattern_[pos_++];
            return;
        }
        pos_ += run;
    }

    bool meridiem() {
        bool afternoon = value_.hour >= 12;
        for (auto [marker, am, pm] : {std::tuple{"AM/PM", "AM", "PM"}, std::tuple{"A/P", "A", "P"}}) {
            if (!startsWithIgnoringCase(pattern_, pos_, marker)) continue;
            std::string text = afternoon ? pm : am;
            // The case of the marker's first letter sets the case of the output: "am/pm" gives
            // "pm" where "AM/PM" gives "PM".
            if (pattern_[pos_] >= 'a') text = afternoon ? (text == "PM" ? "pm" : "p") : (text == "AM" ? "am" : "a");
            out_ += text;
            pos_ += std::string_view(marker).size();
            return true;
        }
        return false;
    }

    void quotedLiteral() {
        std::size_t end = pattern_.find('"', pos_ + 1);
        // An unclosed quote makes the rest of the pattern literal; pos_ then ends one past the
        // pattern's size, which still stops run.
        if (end == std::string_view::npos) end = pattern_.size();
        out_ += pattern_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
    }

    int hour() const {
        if (!twelveHour_) return value_.hour;
        // On the 12-hour clock hours 0 and 12 both print as 12, and 13 prints as 1.
        int h = value_.hour % 12;
        return h == 0 ? 12 : h;
    }

    // Writes one field; false when the letters are no field and are copied as they are.
    bool field(char letter, std::size_t run) {
        int width = run >= 2 ? 2 : 1;
        switch (letter) {
            case 'y':
                // The run length picks the meaning: for 1 February 2020, "yyyy" gives 2020, "yy"
                // gives 20 and "y" gives 32, the day of the year.
                out_ += run >= 3   ? padded(value_.year, 4)
                        : run == 2 ? padded(value_.year % 100, 2)
                                   : std::to_string(dayOfYear(value_));
                break;
            case 'q':
                // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
                out_ += std::to_string((value_.month - 1) / 3 + 1);
                break;
            case 'm':
                out_ += padded(afterHour_ ? value_.minute : value_.month, width);
                break;
            case 'd':
                out_ += padded(value_.day, width);
                break;
            case 'h':
                out_ += padded(hour(), width);
                afterHour_ = true;
                // Returns early so that afterHour_ stays set; the other fields clear it below.
                // Separators return false from the default case and leave it alone, so in "h:mm"
                // the m still means minutes.
                return true;
            case 'n':
                out_ += padded(value_.minute, width);
                break;
            case 's':
                out_ += padded(value_.second, width);
                break;
            default:
                return false;
        }
        afterHour_ = false;
        return true;
    }

    const DateTime& value_;
    std::string_view pattern_;
    bool twelveHour_;
    bool afterHour_ = false;
    std::size_t pos_ = 0;
    std::string out_;
};

bool isMidnight(const DateTime& value) {
    return value.hour == 0 && value.minute == 0 && value.second == 0 && value.millisecond == 0;
}

std::string generalDate(const DateTime& value) {
    bool dayZero = value.year == 1899 && value.month == 12 && value.day == 30;
    // A time alone lies on day zero and prints without a date; a value known to be only the date
    // 1899-12-30 still prints as a date.
    if (dayZero && (value.hasTime || !value.hasDate)) return DatePrinter(value, "h:nn:ss").run();
    std::string out = DatePrinter(value, "yyyy/mm/dd").run();
    // Midnight is left out even when the value has a time: 2020-01-02 00:00 prints as 2020/01/02.
    if (!isMidnight(value)) out += " " + DatePrinter(value, "h:nn:ss").run();
    return out;
}

}  // namespace

std::string formatDate(const DateTime& value, std::string_view pattern) {
    if (pattern.empty() || equalsIgnoringCase(pattern, "General Date")) return generalDate(value);
    // Names must be matched before the pattern is read letter by letter, or the S, h and D of
    // "Short Date" would print as fields.
    for (const NamedDate& named : namedDates)
        if (equalsIgnoringCase(pattern, named.name)) return DatePrinter(value, named.pattern).run();
    return DatePrinter(value, pattern).run();
}

bool isDatePattern(std::string_view pattern) {
    if (equalsIgnoringCase(pattern, "General Date")) return true;
    for (const NamedDate& named : namedDates)
        if (equalsIgnoringCase(pattern, named.name)) return true;
    bool quoted = false;
    for (char c : pattern) {
        // Letters between double quotes are literal text and do not make a date pattern.
        if (c == '"') quoted = !quoted;
        if (!quoted && std::string_view("ymdhnsq").find(lower(c)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace pdx::sql
