// NOW DATE TIME YEAR MONTH DAY HOUR MINUTE SECOND DATEADD DATEDIFF FORMAT, and jet_add and
// jet_subtract (Jet's + and -, which translateJet writes as calls).
// Dates are ISO text ("YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "HH:MM:SS"); a number is read
// as Jet's day count from 1899-12-30.

#include "engine/jet/format/date_format.h"
#include "engine/jet/format/number_format.h"
#include "engine/jet/functions/function_support.h"
#include "engine/time_units.h"

#include <algorithm>
#include <cmath>

namespace pdx::sql::detail {
namespace {

enum class Interval { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second };

struct IntervalCode {
    std::string_view code;
    Interval interval;
};

constexpr IntervalCode intervalCodes[] = {
    {"yyyy", Interval::Year}, {"q", Interval::Quarter}, {"m", Interval::Month}, {"y", Interval::DayOfYear},
    {"d", Interval::Day},     {"w", Interval::Weekday}, {"ww", Interval::Week}, {"h", Interval::Hour},
    {"n", Interval::Minute},  {"s", Interval::Second},
};

std::optional<Interval> intervalOf(sqlite3_context* context, std::string_view function, sqlite3_value* value) {
    std::string code = textOf(value);
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const IntervalCode& known : intervalCodes)
        if (known.code == code) return known.interval;
    resultError(context, function,
                "単位 '" + textOf(value) + "' が正しくありません（yyyy, q, m, y, d, w, ww, h, n, s のいずれかです）。");
    return std::nullopt;
}

std::optional<DateTime> dateArgument(sqlite3_context* context, std::string_view function, sqlite3_value* value) {
    auto date = dateOf(value);
    if (!date) notADate(context, function, value);
    return date;
}

constexpr std::string_view outOfRange = "結果の日付が 100 年から 9999 年の範囲を超えます。";

void resultDate(sqlite3_context* context, std::string_view function, const DateTime& value) {
    if (value.year < 100 || value.year > 9999) return resultError(context, function, outOfRange);
    resultText(context, formatIso(value));
}

bool isMidnight(const DateTime& value) {
    return value.hour == 0 && value.minute == 0 && value.second == 0 && value.millisecond == 0;
}

bool isDayZero(const DateTime& value) {
    return value.year == 1899 && value.month == 12 && value.day == 30;
}

// Month steps keep the day where the month has it and otherwise take the month's last day.
DateTime addMonths(DateTime value, std::int64_t months) {
    std::int64_t index = value.year * 12LL + (value.month - 1) + months;
    std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
    value.year = static_cast<int>(std::clamp<std::int64_t>(year, -1, 10000));
    value.month = static_cast<int>(index - year * 12) + 1;
    if (value.year >= 1 && value.year <= 9999) value.day = std::min(value.day, daysInMonth(value.year, value.month));
    return value;
}

DateTime addMillis(DateTime value, std::int64_t millis) {
    setFromMillis(toMillis(value) + millis, value);
    return value;
}

std::int64_t millisPer(Interval interval) {
    switch (interval) {
        case Interval::Week:
            return 7 * kMsPerDay;
        case Interval::Hour:
            return 3'600'000;
        case Interval::Minute:
            return 60'000;
        case Interval::Second:
            return 1'000;
        default:
            return kMsPerDay;
    }
}

// Roughly how far a shift goes, to refuse one beyond every valid date before computing it.
double reachInMillis(Interval interval, double amount) {
    double monthMillis = 31.0 * static_cast<double>(kMsPerDay);
    switch (interval) {
        case Interval::Year:
            return std::fabs(amount) * 12 * monthMillis;
        case Interval::Quarter:
            return std::fabs(amount) * 3 * monthMillis;
        case Interval::Month:
            return std::fabs(amount) * monthMillis;
        default:
            return std::fabs(amount) * static_cast<double>(millisPer(interval));
    }
}

DateTime shifted(const DateTime& start, Interval interval, std::int64_t amount) {
    switch (interval) {
        case Interval::Year:
            return addMonths(start, amount * 12);
        case Interval::Quarter:
            return addMonths(start, amount * 3);
        case Interval::Month:
            return addMonths(start, amount);
        default:
            return addMillis(start, amount * millisPer(interval));
    }
}

// The result keeps the shape of the date given, growing a time or a date only when the
// arithmetic produced one.
void reshape(DateTime& value) {
    if (!value.hasTime && !isMidnight(value)) value.hasTime = true;
    if (!value.hasDate && !isDayZero(value)) value.hasDate = true;
}

void dateadd(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto interval = intervalOf(context, "DATEADD", argv[0]);
    if (!interval) return;
    auto amount = numberOf(argv[1]);
    if (!amount) return notANumber(context, "DATEADD", argv[1]);
    if (reachInMillis(*interval, *amount) > 4e14) return resultError(context, "DATEADD", outOfRange);
    auto start = dateArgument(context, "DATEADD", argv[2]);
    if (!start) return;
    DateTime result = shifted(*start, *interval, static_cast<std::int64_t>(roundHalfEven(*amount)));
    reshape(result);
    resultDate(context, "DATEADD", result);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t dayNumber(const DateTime& value) {
    return daysFromCivil(value.year, value.month, value.day);
}

// Calendar weeks begin on Sunday; 1970-01-04 was one.
std::int64_t sundayWeek(const DateTime& value) {
    return floorDiv(dayNumber(value) - 3, 7);
}

// Jet counts the boundaries crossed between the two, not whole periods, except for "w".
std::int64_t difference(const DateTime& from, const DateTime& to, Interval interval) {
    switch (interval) {
        case Interval::Year:
            return to.year - from.year;
        case Interval::Quarter:
            return (to.year * 4LL + (to.month - 1) / 3) - (from.year * 4LL + (from.month - 1) / 3);
        case Interval::Month:
            return (to.year * 12LL + to.month) - (from.year * 12LL + from.month);
        case Interval::DayOfYear:
        case Interval::Day:
            return dayNumber(to) - dayNumber(from);
        case Interval::Weekday:
            return (dayNumber(to) - dayNumber(from)) / 7;
        case Interval::Week:
            return sundayWeek(to) - sundayWeek(from);
        default:
            return floorDiv(toMillis(to), millisPer(interval)) - floorDiv(toMillis(from), millisPer(interval));
    }
}

void datediff(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto interval = intervalOf(context, "DATEDIFF", argv[0]);
    if (!interval) return;
    auto from = dateArgument(context, "DATEDIFF", argv[1]);
    if (!from) return;
    auto to = dateArgument(context, "DATEDIFF", argv[2]);
    if (!to) return;
    sqlite3_result_int64(context, difference(*from, *to, *interval));
}

void now(sqlite3_context* context, int, sqlite3_value**) {
    resultText(context, formatIso(localNow()));
}

void today(sqlite3_context* context, int, sqlite3_value**) {
    DateTime value = localNow();
    value.hasTime = false;
    resultText(context, formatIso(value));
}

void timeOfDay(sqlite3_context* context, int, sqlite3_value**) {
    DateTime value = localNow();
    value.hasDate = false;
    resultText(context, formatIso(value));
}

// ---- + and - ----

// Text shaped as the engine hands dates, times and timestamps to SQL (Date, Time and Timestamp
// fields, #...# literals, the functions above): "YYYY-MM-DD", "HH:MM:SS" or both. Other text
// is no date to the arithmetic, however it reads.
std::optional<DateTime> dateOperand(sqlite3_value* value) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const std::string_view text(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    auto digits = [&](std::size_t n) {
        return text.size() > n && std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n),
                                              [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool dateShape = text.size() >= 10 && digits(4) && text[4] == '-';
    const bool timeShape = (digits(2) && text[2] == ':') || (digits(1) && text[1] == ':');
    if (!dateShape && !timeShape) return std::nullopt;
    return parseIsoDateTime(text);
}

struct SqliteNumber {
    bool integer = true;
    std::int64_t i = 0;
    double d = 0;
};

// The number SQLite's own + and - take from a value: text that is not a number as a whole
// gives its leading number (0 when it has none), real when that has a point or an exponent.
SqliteNumber sqliteNumber(sqlite3_value* value) {
    switch (sqlite3_value_numeric_type(value)) {
        case SQLITE_INTEGER:
            return {true, sqlite3_value_int64(value), 0};
        case SQLITE_FLOAT:
            return {false, 0, sqlite3_value_double(value)};
        default:
            break;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    std::size_t at = 0, digits = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) ++digits;
    const bool real = digits > 18 || (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E'));
    if (real) return {false, 0, sqlite3_value_double(value)};
    return {true, sqlite3_value_int64(value), 0};
}

// Neither side a date: what SQLite's operator gives, overflow into real and NaN as NULL included.
void numberArithmetic(sqlite3_context* context, sqlite3_value** argv, bool subtract) {
    const SqliteNumber a = sqliteNumber(argv[0]), b = sqliteNumber(argv[1]);
    std::int64_t whole = 0;
    if (a.integer && b.integer &&
        !(subtract ? __builtin_sub_overflow(a.i, b.i, &whole) : __builtin_add_overflow(a.i, b.i, &whole)))
        return sqlite3_result_int64(context, whole);
    const double x = a.integer ? static_cast<double>(a.i) : a.d;
    const double y = b.integer ? static_cast<double>(b.i) : b.d;
    const double r = subtract ? x - y : x + y;
    if (std::isnan(r)) return sqlite3_result_null(context);
    sqlite3_result_double(context, r);
}

void operatorError(sqlite3_context* context, bool subtract, std::string_view problem) {
    resultMessage(context, std::string("演算子 ") + (subtract ? "-" : "+") + ": " + std::string(problem));
}

// A date's place on Jet's scale, in milliseconds from day zero.
std::int64_t serialMillis(const DateTime& value) {
    return toMillis(value) - toMillis(DateTime{});
}

// Jet's date arithmetic, a date being its day count from 1899-12-30: a date and a number of
// days (fractions are the time of day) make a date, of the kind the date operand has unless
// the sum grows a time or a date; a date less a date is the days between, fractional when
// the times differ.
void dateArithmetic(sqlite3_context* context, sqlite3_value** argv, bool subtract, const std::optional<DateTime>& a,
                    const std::optional<DateTime>& b) {
    std::int64_t millis[2] = {0, 0};
    const std::optional<DateTime>* dates[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        if (*dates[k]) {
            millis[k] = serialMillis(**dates[k]);
            continue;
        }
        auto days = numberOf(argv[k]);
        if (!days) return operatorError(context, subtract, "日付と計算できない値です（" + textOf(argv[k]) + "）。");
        if (reachInMillis(Interval::Day, *days) > 4e14) return operatorError(context, subtract, outOfRange);
        millis[k] = std::llround(*days * static_cast<double>(kMsPerDay));
    }
    if (subtract && a && b) {
        const std::int64_t between = millis[0] - millis[1];
        if (between % kMsPerDay == 0) return sqlite3_result_int64(context, between / kMsPerDay);
        return sqlite3_result_double(context, static_cast<double>(between) / static_cast<double>(kMsPerDay));
    }
    DateTime result;
    result.hasDate = (a && a->hasDate) || (b && b->hasDate);
    result.hasTime = (a && a->hasTime) || (b && b->hasTime);
    setFromMillis(toMillis(DateTime{}) + (subtract ? millis[0] - millis[1] : millis[0] + millis[1]), result);
    reshape(result);
    if (result.year < 100 || result.year > 9999) return operatorError(context, subtract, outOfRange);
    resultText(context, formatIso(result));
}

void arithmetic(sqlite3_context* context, sqlite3_value** argv, bool subtract) {
    if (anyNull(2, argv)) return sqlite3_result_null(context);
    const auto a = dateOperand(argv[0]), b = dateOperand(argv[1]);
    if (!a && !b) return numberArithmetic(context, argv, subtract);
    dateArithmetic(context, argv, subtract, a, b);
}

void add(sqlite3_context* context, int, sqlite3_value** argv) {
    arithmetic(context, argv, false);
}

void subtract(sqlite3_context* context, int, sqlite3_value** argv) {
    arithmetic(context, argv, true);
}

constexpr char yearName[] = "YEAR";
constexpr char monthName[] = "MONTH";
constexpr char dayName[] = "DAY";
constexpr char hourName[] = "HOUR";
constexpr char minuteName[] = "MINUTE";
constexpr char secondName[] = "SECOND";

// One function per part, so the part is a template argument rather than user data.
template <int DateTime::*Part, const char* Name>
void datePart(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto value = dateOf(argv[0]);
    if (!value) return notADate(context, Name, argv[0]);
    sqlite3_result_int(context, (*value).*Part);
}

// Format(value, pattern): dates by date patterns, numbers by number patterns; anything
// else comes back as its text.
void format(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    std::string pattern = argc == 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL ? textOf(argv[1]) : "";
    sqlite3_value* value = argv[0];
    switch (sqlite3_value_type(value)) {
        case SQLITE_TEXT:
            if (auto date = parseIsoDateTime(textOf(value))) return resultText(context, formatDate(*date, pattern));
            if (auto number = numberOf(value)) return resultText(context, formatNumber(decimalFrom(*number), pattern));
            break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            if (isDatePattern(pattern) && !isNamedNumberFormat(pattern) && !hasDigitPlaceholder(pattern)) {
                auto date = dateFromSerial(sqlite3_value_double(value));
                if (!date) return notADate(context, "FORMAT", value);
                return resultText(context, formatDate(*date, pattern));
            }
            if (sqlite3_value_type(value) == SQLITE_INTEGER)
                return resultText(
                    context, formatNumber(decimalFrom(static_cast<std::int64_t>(sqlite3_value_int64(value))), pattern));
            return resultText(context, formatNumber(decimalFrom(sqlite3_value_double(value)), pattern));
        default:
            break;
    }
    resultText(context, textOf(value));
}

}  // namespace

void defineDateFunctions(sqlite3* db) {
    define(db, "NOW", 0, 0, now, Purity::Volatile);
    // Only the forms without arguments: date(x, ...) and time(x, ...) stay SQLite's.
    define(db, "DATE", 0, 0, today, Purity::Volatile);
    define(db, "TIME", 0, 0, timeOfDay, Purity::Volatile);
    define(db, yearName, 1, 1, datePart<&DateTime::year, yearName>);
    define(db, monthName, 1, 1, datePart<&DateTime::month, monthName>);
    define(db, dayName, 1, 1, datePart<&DateTime::day, dayName>);
    define(db, hourName, 1, 1, datePart<&DateTime::hour, hourName>);
    define(db, minuteName, 1, 1, datePart<&DateTime::minute, minuteName>);
    define(db, secondName, 1, 1, datePart<&DateTime::second, secondName>);
    define(db, "DATEADD", 3, 3, dateadd);
    define(db, "DATEDIFF", 3, 3, datediff);
    // Two arguments at most, so SQLite's format(fmt, a, b, ...) keeps working with more.
    define(db, "FORMAT", 1, 2, format);
    define(db, "jet_add", 2, 2, add);
    define(db, "jet_subtract", 2, 2, subtract);
}

}  // namespace pdx::sql::detail
