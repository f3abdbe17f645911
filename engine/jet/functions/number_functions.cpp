// VAL STR CINT CLNG CDBL CSTR INT FIX ROUND, jet_intdiv and jet_mod (Jet's \ and Mod).

#include "engine/jet/format/decimal.h"
#include "engine/jet/format/number_format.h"
#include "engine/jet/functions/function_support.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace pdx::sql::detail {
namespace {

// Val reads past blanks anywhere in the text, as Jet does (" 1 2" is 12).
std::string withoutBlanks(std::string_view text) {
    std::string out;
    // Only these four ASCII blanks are dropped; an ideographic space stays, and decimalPrefix
    // stops at it.
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Compares with the ASCII digits directly, so the locale plays no part and the bytes of a longer
// UTF-8 sequence, negative where char is signed, are not digits.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// &H1F and &O17.
std::optional<std::int64_t> radixNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '&') return std::nullopt;
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so &h1f and &o17 are
    // read too.
    char marker = static_cast<char>(text[1] & ~0x20);
    int base = marker == 'H' ? 16 : marker == 'O' ? 8 : 0;
    if (base == 0) return std::nullopt;
    // Reading stops at the first character that is not a digit of the base: &H1F gives 31, &O17
    // gives 15, and a bare &H gives 0.
    return static_cast<std::int64_t>(std::strtoll(text.c_str() + 2, nullptr, base));
}

// The length of the leading decimal number, and whether it has a point or an exponent.
std::size_t decimalPrefix(std::string& text, bool& whole) {
    // Walks over a sign, digits, a point with more digits, then an exponent. For 1.5D+2x it
    // returns 6, leaves the text as 1.5e+2x and sets whole to false; for abc it returns 0 and
    // whole stays true.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    whole = true;
    if (i < text.size() && text[i] == '.') {
        whole = false;
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
        // The exponent is probed through mark, and i moves only when a digit follows, so 12e ends
        // before the letter and still counts as whole.
        std::size_t mark = i + 1;
        if (mark < text.size() && (text[mark] == '+' || text[mark] == '-')) ++mark;
        if (mark < text.size() && isDigit(text[mark])) {
            text[i] = 'e';  // Jet also writes the exponent with D
            whole = false;
            i = mark;
            while (i < text.size() && isDigit(text[i])) ++i;
        }
    }
    return i;
}

void val(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // Each handler in this group tests for NULL first: a NULL argument gives NULL, not an error.
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    std::string text = withoutBlanks(textOf(argv[0]));
    // Must come before the decimal reading, which would stop at the & and give 0.
    if (auto radix = radixNumber(text)) return sqlite3_result_int64(context, *radix);
    bool whole = true;
    // The argument is evaluated before substr copies, so the copy already holds the e that strtod
    // needs in place of D. Text with no leading number gives an empty piece, which strtod reads as
    // 0.
    std::string number = text.substr(0, decimalPrefix(text, whole));
    double value = std::strtod(number.c_str(), nullptr);
    // 9.2e18 lies just under the largest 64-bit integer, about 9.223e18, so the cast cannot
    // overflow. Larger values stay real, and so does text with a point or exponent: "3.0" gives a
    // real.
    if (whole && std::fabs(value) < 9.2e18) return sqlite3_result_int64(context, static_cast<sqlite3_int64>(value));
    sqlite3_result_double(context, value);
}

// CStr's text for any value: integers exactly, reals to 15 significant digits.
std::string plainText(sqlite3_value* value) {
    // Integers are read as 64-bit values because a double would lose digits above 2^53.
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_value_int64(value));
        case SQLITE_FLOAT:
            return generalNumberText(sqlite3_value_double(value));
        default:
            return textOf(value);
    }
}

void cstr(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    resultText(context, plainText(argv[0]));
}

// Str leaves room for the sign and drops a leading zero: Str(0.5) is " .5".
void str(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto number = numberOf(argv[0]);
    if (!number) return notANumber(context, "STR", argv[0]);
    // An integer argument is printed from its 64-bit value, not from number, which is a double.
    std::string text = sqlite3_value_type(argv[0]) == SQLITE_INTEGER ? std::to_string(sqlite3_value_int64(argv[0]))
                                                                     : generalNumberText(*number);
    bool negative = text[0] == '-';
    std::size_t digits = negative ? 1 : 0;
    // The search position skips a minus sign, so "-0.5" becomes "-.5". A plain "0" has no point
    // after it and keeps its digit.
    if (text.compare(digits, 2, "0.") == 0) text.erase(digits, 1);
    resultText(context, negative ? text : " " + text);
}

// The bounds are whole numbers, given as integers: floating-point template arguments are
// newer than some compilers that build this (clang 14, which the fuzzing build uses).
template <int64_t Least, int64_t Most, const char* Name>
void wholeNumber(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // Shared body of CINT and CLNG; Least and Most are both allowed values, and Name appears in
    // the errors.
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
        sqlite3_int64 value = sqlite3_value_int64(argv[0]);
        if (value < Least || value > Most) return resultError(context, Name, "オーバーフローしました。");
        return sqlite3_result_int64(context, value);
    }
    auto number = numberOf(argv[0]);
    if (!number) return notANumber(context, Name, argv[0]);
    // Rounding comes before the range check, so for CINT 32767.4 passes as 32767, while 32767.5
    // goes to the even 32768 and is refused. The check must precede the cast, which is undefined
    // for a double outside the 64-bit range.
    double rounded = roundHalfEven(*number);
    if (rounded < double(Least) || rounded > double(Most))
        return resultError(context, Name, "オーバーフローしました。");
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(rounded));
}

// A string literal cannot be a template argument, so the names are arrays with static storage.
constexpr char cintName[] = "CINT";
constexpr char clngName[] = "CLNG";

void cdbl(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto number = numberOf(argv[0]);
    if (!number) return notANumber(context, "CDBL", argv[0]);
    // The result is real even for an integer argument: CDBL(3) is 3.0.
    sqlite3_result_double(context, *number);
}

// Whole results are integers when they fit, so INT(2.7) shows as 2 rather than 2.0.
void resultWhole(sqlite3_context* context, double value) {
    if (std::fabs(value) < 9.2e18) return sqlite3_result_int64(context, static_cast<sqlite3_int64>(value));
    sqlite3_result_double(context, value);
}

// Shared body of INT and FIX, which differ only below zero: INT(-2.5) is -3 and FIX(-2.5) is -2.
template <double (*Cut)(double), const char* Name>
void cutToWhole(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    // An integer is already whole and goes back as it is, without a detour through double.
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) return sqlite3_result_value(context, argv[0]);
    auto number = numberOf(argv[0]);
    if (!number) return notANumber(context, Name, argv[0]);
    resultWhole(context, Cut(*number));
}

// std::floor is overloaded; this wrapper gives the template one function with the exact signature.
double floorOf(double value) {
    return std::floor(value);
}

double truncOf(double value) {
    return std::trunc(value);
}

constexpr char intName[] = "INT";
constexpr char fixName[] = "FIX";

// Jet rounds halves to even (ROUND(2.5) is 2), on the decimal digits of the value.
void round(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    int places = 0;
    if (argc == 2) {
        auto given = numberOf(argv[1]);
        if (!given) return notANumber(context, "ROUND", argv[1]);
        // Checked before the cast to int, so places is within 0 to 30 from here on.
        if (*given < 0 || *given > 30) return resultError(context, "ROUND", "桁数には 0 以上の数を指定してください。");
        places = static_cast<int>(*given);
    }
    // Comes after the check of the places, so a bad second argument is an error even when the
    // first is an integer.
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) return sqlite3_result_value(context, argv[0]);
    auto number = numberOf(argv[0]);
    if (!number) return notANumber(context, "ROUND", argv[0]);
    Decimal value = decimalFrom(*number);
    roundToPlaces(value, places, Rounding::HalfEven);
    // Always a real: ROUND(2.5) gives 2.0, and ROUND(0.125, 2), a tie, gives 0.12.
    sqlite3_result_double(context, toDouble(value));
}

// a \ b: both operands are rounded to whole numbers first, then the quotient is truncated.
void intdiv(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto dividend = numberOf(argv[0]);
    auto divisor = numberOf(argv[1]);
    if (!dividend || !divisor) {
        // Names the first operand that failed: the divisor is picked only when the dividend
        // converted.
        std::string culprit = textOf(argv[dividend ? 1 : 0]);
        return resultMessage(context, "整数除算 (\\): 数値に変換できない値です（" + culprit + "）。");
    }
    double a = roundHalfEven(*dividend);
    double b = roundHalfEven(*divisor);
    // Tested after rounding because a divisor such as 0.4 becomes 0 only then; integer division by
    // zero is undefined.
    if (b == 0) return resultMessage(context, "整数除算 (\\): 0 で除算しようとしました。");
    if (std::fabs(a) < 9e15 && std::fabs(b) < 9e15)
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(a) / static_cast<sqlite3_int64>(b));
    resultWhole(context, std::trunc(a / b));
}

// a Mod b: both operands are rounded to whole numbers first; the sign follows the dividend.
void mod(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(context);
    auto dividend = numberOf(argv[0]);
    auto divisor = numberOf(argv[1]);
    if (!dividend || !divisor) {
        std::string culprit = textOf(argv[dividend ? 1 : 0]);
        return resultMessage(context, "Mod: 数値に変換できない値です（" + culprit + "）。");
    }
    double a = roundHalfEven(*dividend);
    double b = roundHalfEven(*divisor);
    if (b == 0) return resultMessage(context, "Mod: 0 で除算しようとしました。");
    // Same bounds as in intdiv. C++ % takes the sign of the dividend, and std::fmod below does
    // too: -7 Mod 3 is -1 on either path.
    if (std::fabs(a) < 9e15 && std::fabs(b) < 9e15)
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(a) % static_cast<sqlite3_int64>(b));
    resultWhole(context, std::fmod(a, b));
}

}  // namespace

// The two numbers are the least and most arguments a function takes. The handlers index argv
// relying on them; only round looks at argc to find an optional argument.
void defineNumberFunctions(sqlite3* db) {
    define(db, "VAL", 1, 1, val);
    define(db, "STR", 1, 1, str);
    define(db, "CSTR", 1, 1, cstr);
    define(db, "CINT", 1, 1, wholeNumber<-32768, 32767, cintName>);
    define(db, "CLNG", 1, 1, wholeNumber<-2147483648LL, 2147483647, clngName>);
    define(db, "CDBL", 1, 1, cdbl);
    define(db, "INT", 1, 1, cutToWhole<floorOf, intName>);
    define(db, "FIX", 1, 1, cutToWhole<truncOf, fixName>);
    define(db, "ROUND", 1, 2, round);
    define(db, "jet_intdiv", 2, 2, intdiv);
    define(db, "jet_mod", 2, 2, mod);
}

}  // namespace pdx::sql::detail
