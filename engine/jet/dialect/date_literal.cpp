/*
 * Parses the text of a Jet date literal and returns it in ISO form, or nothing as soon as a part
 * does not fit. The first character that is not a digit decides whether the text is read as a time
 * alone or as a date with an optional time after it. The readers share one cursor and one
 * DateTime, each taking up its own part of the text, so the date has to be read before the time.
 */
#include "engine/jet/dialect/date_literal.h"

#include "engine/jet/format/calendar.h"
#include "engine/jet/format/text_cursor.h"

namespace pdx::sql {
namespace {

// Jet's window for two-digit years.
int widenYear(int year, std::size_t digitCount) {
    // One digit is widened too: 5 gives 2005, 29 gives 2029 and 30 gives 1930.
    if (digitCount > 2) return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

bool readDate(TextCursor& in, DateTime& out) {
    std::size_t firstCount = 0;
    auto first = in.digits(1, 4, &firstCount);
    if (!first) return false;
    char sep = in.peek();
    // The second separator must equal the first, so 1/2-2020 is refused.
    if ((sep != '/' && sep != '-') || !in.take(sep)) return false;
    auto second = in.digits(1, 2);
    if (!second || !in.take(sep)) return false;
    std::size_t thirdCount = 0;
    auto third = in.digits(1, 4, &thirdCount);
    if (!third) return false;
    // Four digits in front mean year first: 2020-1-2 and 1/2/2020 are both 2 January.
    if (firstCount == 4) {
        out.year = *first;
        out.month = *second;
        out.day = *third;
    } else {
        if (firstCount > 2 || thirdCount == 3) return false;
        out.month = *first;
        out.day = *second;
        out.year = widenYear(*third, thirdCount);
    }
    out.hasDate = true;
    return isValidDate(out.year, out.month, out.day);
}

// 0 for AM, 12 for PM, -1 when neither is written.
int readMeridiem(TextCursor& in) {
    in.skipSpaces();
    if (in.takeWord("AM") || in.takeWord("A")) return 0;
    if (in.takeWord("PM") || in.takeWord("P")) return 12;
    return -1;
}

bool readTime(TextCursor& in, DateTime& out) {
    auto hour = in.digits(1, 2);
    if (!hour) return false;
    int minute = 0;
    int second = 0;
    bool hasMinutes = in.take(':');
    if (hasMinutes) {
        auto m = in.digits(2, 2);
        if (!m) return false;
        minute = *m;
        if (in.take(':')) {
            auto s = in.digits(2, 2);
            if (!s) return false;
            second = *s;
        }
    }
    int meridiem = readMeridiem(in);
    // A lone hour needs AM or PM: 10 PM is a time, a bare 10 is not.
    if (meridiem < 0 && !hasMinutes) return false;
    if (meridiem >= 0) {
        // With AM or PM, 12 wraps to 0 before the offset is added: 12 AM gives 0, 12 PM gives 12,
        // 3 PM gives 15.
        if (*hour < 1 || *hour > 12) return false;
        *hour = *hour % 12 + meridiem;
    }
    if (*hour > 23 || minute > 59 || second > 59) return false;
    out.hour = *hour;
    out.minute = minute;
    out.second = second;
    out.hasTime = true;
    return true;
}

bool looksLikeTime(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i < text.size() &&
           (text[i] == ':' || text[i] == ' ' || text[i] == 'a' || text[i] == 'A' || text[i] == 'p' || text[i] == 'P');
}

}  // namespace

std::optional<std::string> isoFromDateLiteral(std::string_view inside) {
    while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
    while (!inside.empty() && inside.back() == ' ') inside.remove_suffix(1);
    TextCursor in(inside);
    DateTime value;
    if (looksLikeTime(inside)) {
        if (!readTime(in, value)) return std::nullopt;
    } else {
        if (!readDate(in, value)) return std::nullopt;
        in.skipSpaces();
        if (!in.done() && !readTime(in, value)) return std::nullopt;
    }
    // Leftover text refuses the whole literal, as in 10:30x.
    if (!in.done()) return std::nullopt;
    return formatIso(value);
}

}  // namespace pdx::sql
