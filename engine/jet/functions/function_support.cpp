/*
 * Common ground between SQLite values and the Jet functions: registration, reading arguments as
 * text, numbers or dates, and setting results or errors. Readers return an empty optional for a
 * value they cannot convert, and the caller then chooses the error. The error helpers only record
 * a message in the context, so a caller must return after using one.
 */
#include "engine/jet/functions/function_support.h"

#include "engine/error.h"
#include "engine/time_units.h"

#include <cmath>
#include <cstdlib>

namespace pdx::sql::detail {
namespace {

// 1899-12-30, Jet's day zero, counted from 1970-01-01.
constexpr std::int64_t jetDayZero = -25'569;

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Each argument count is registered separately, which leaves SQLite's own function of that name in
// place for other counts. The deterministic flag lets SQLite reuse a result, so functions that
// read the clock must be Volatile. A failure throws, with earlier counts already registered.
void define(sqlite3* db, const char* name, int minArgs, int maxArgs, ScalarFunction function, Purity purity) {
    int flags = SQLITE_UTF8;
    if (purity == Purity::Deterministic) flags |= SQLITE_DETERMINISTIC;
    for (int args = minArgs; args <= maxArgs; ++args) {
        int rc = sqlite3_create_function_v2(db, name, args, flags, nullptr, function, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw SqlError(std::string("関数 ") + name + " を登録できません: " + sqlite3_errstr(rc));
    }
}

bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

std::string textOf(sqlite3_value* value) {
    // Text is fetched before its byte count because this call may convert the value, and the count
    // must be that of the converted UTF-8.
    const unsigned char* text = sqlite3_value_text(value);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

std::optional<double> numberOf(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return static_cast<double>(sqlite3_value_int64(value));
        case SQLITE_FLOAT:
            return sqlite3_value_double(value);
        case SQLITE_TEXT: {
            // Copied into a string within this statement, because the trimmed view points into a
            // temporary.
            std::string text(trimmedSpaces(textOf(value)));
            if (text.empty()) return std::nullopt;
            char* end = nullptr;
            double number = std::strtod(text.c_str(), &end);
            // The whole text must be used, so "12abc" fails, as do "nan" and an overflowing
            // "1e999".
            if (end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
            return number;
        }
        default:
            return std::nullopt;
    }
}

// The range test is written in the negative so that NaN is refused too, before llround sees it.
std::optional<DateTime> dateFromSerial(double days) {
    // Jet's dates run from the year 100 to 9999.
    if (!(days >= -657'434.0 && days < 2'958'466.0)) return std::nullopt;
    DateTime value;
    auto millis = static_cast<std::int64_t>(std::llround(days * static_cast<double>(kMsPerDay)));
    // Moves the count from Jet's day zero to 1970: serial 25569 lands on 1970-01-01, and 1.5 is
    // noon on 1899-12-31.
    setFromMillis(jetDayZero * kMsPerDay + millis, value);
    value.hasDate = true;
    // A whole number of days is a date alone, with no midnight shown.
    value.hasTime = millis % kMsPerDay != 0;
    return value;
}

// Text is read only as ISO, so digits stored as text are not taken for a day count. NULL and blobs
// give no date.
std::optional<DateTime> dateOf(sqlite3_value* value) {
    int type = sqlite3_value_type(value);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return dateFromSerial(sqlite3_value_double(value));
    if (type != SQLITE_TEXT) return std::nullopt;
    return parseIsoDateTime(textOf(value));
}

double roundHalfEven(double value) {
    // Relies on the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(value);
}

void resultText(sqlite3_context* context, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since callers pass temporaries.
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void resultError(sqlite3_context* context, std::string_view function, std::string_view problem) {
    std::string message = std::string(function) + " 関数: " + std::string(problem);
    sqlite3_result_error(context, message.data(), static_cast<int>(message.size()));
}

// For errors without a function name in front, such as those of the + and - operators.
void resultMessage(sqlite3_context* context, const std::string& message) {
    sqlite3_result_error(context, message.data(), static_cast<int>(message.size()));
}

void notANumber(sqlite3_context* context, std::string_view function, sqlite3_value* value) {
    resultError(context, function, "数値に変換できない値です（" + textOf(value) + "）。");
}

void notADate(sqlite3_context* context, std::string_view function, sqlite3_value* value) {
    resultError(context, function, "日付・時刻として解釈できない値です（" + textOf(value) + "）。");
}

}  // namespace pdx::sql::detail
