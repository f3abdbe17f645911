/*
 * Converts numbers to decimal digits, rounds them and hands out the digits for printing. A Decimal
 * stands for 0.digits times ten to the power of point, so 12.5 is "125" with point 2. Both
 * decimalFrom functions and roundToPlaces finish with normalise, which keeps one form for each
 * value.
 */
#include "engine/jet/format/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pdx::sql {
namespace {

void normalise(Decimal& value) {
    std::size_t lead = value.digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        value = Decimal{};
        return;
    }
    value.digits.erase(0, lead);
    // Each leading zero dropped moves the point left by one: "012" with point 2 becomes "12" with
    // point 1. Trailing zeros carry no value, so dropping them leaves point alone.
    value.point -= static_cast<int>(lead);
    std::size_t last = value.digits.find_last_not_of('0');
    value.digits.erase(last + 1);
}

// Here keep is the index of the first dropped digit and must lie inside digits. In the other
// rounding mode an exact tie goes to the even digit: 2.5 gives 2, 3.5 gives 4, and 2.51 goes up
// because something follows the 5.
bool roundsUp(const Decimal& value, std::size_t keep, Rounding rounding) {
    char decider = value.digits[keep];
    if (decider != '5' || rounding == Rounding::HalfAwayFromZero) return decider >= '5';
    if (value.digits.find_first_not_of('0', keep + 1) != std::string::npos) return true;
    int previous = keep == 0 ? 0 : value.digits[keep - 1] - '0';
    return previous % 2 == 1;
}

// Adds one unit in the last kept place, carrying leftwards.
void increment(Decimal& value) {
    for (std::size_t i = value.digits.size(); i-- > 0;) {
        if (value.digits[i] != '9') {
            ++value.digits[i];
            return;
        }
        value.digits[i] = '0';
    }
    // Reached only when all digits were 9: "99" with point 1 becomes "100" with point 2, so 9.9
    // turns into 10.
    value.digits.insert(value.digits.begin(), '1');
    ++value.point;
}

}  // namespace

Decimal decimalFrom(double value) {
    Decimal out;
    if (value == 0 || !std::isfinite(value)) return out;
    char buffer[40];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 comes out as exactly 3 tenths.
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    // d.dddddddddddddde[+-]xx
    out.negative = value < 0;
    out.digits = std::string(1, buffer[0]) + std::string(buffer + 2, 14);
    // The exponent counts from after the first digit, but point from before it, hence the added
    // one: 1.25e+01 gives point 2.
    out.point = std::atoi(buffer + 17) + 1;
    normalise(out);
    return out;
}

Decimal decimalFrom(std::int64_t value) {
    Decimal out;
    out.negative = value < 0;
    // Negating as unsigned also works for the smallest int64, whose magnitude does not fit in an
    // int64.
    std::uint64_t magnitude = out.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    out.digits = std::to_string(magnitude);
    out.point = static_cast<int>(out.digits.size());
    normalise(out);
    return out;
}

void roundToPlaces(Decimal& value, int places, Rounding rounding) {
    // The number of digits to keep; places may be negative, so 1250 at -2 places keeps 4 - 2 = 2
    // digits.
    long keep = static_cast<long>(value.point) + places;
    if (value.isZero() || keep >= static_cast<long>(value.digits.size())) return;
    bool negative = value.negative;
    // The value is below a tenth of the rounding unit, so it can only become zero: 0.004 at one
    // place.
    if (keep < 0) {
        value = Decimal{};
        return;
    }
    bool up = roundsUp(value, static_cast<std::size_t>(keep), rounding);
    value.digits.erase(static_cast<std::size_t>(keep));
    if (value.digits.empty()) {
        // Nothing kept: the result is either zero or one unit of the rounding place.
        value.digits = "0";
        // For 0.5 at 0 places, "0" with point 1 lets increment make it "1", which is 1.
        ++value.point;
    }
    if (up) increment(value);
    normalise(value);
    value.negative = negative && !value.isZero();
}

std::string integerDigits(const Decimal& value, int minDigits) {
    std::string out;
    if (!value.isZero() && value.point > 0) {
        auto size = static_cast<int>(value.digits.size());
        out = value.digits.substr(0, static_cast<std::size_t>(std::min(value.point, size)));
        // Restores the zeros normalise removed: "12" with point 4 gives "1200".
        if (value.point > size) out.append(static_cast<std::size_t>(value.point - size), '0');
    }
    if (static_cast<int>(out.size()) < minDigits) out.insert(0, static_cast<std::size_t>(minDigits) - out.size(), '0');
    return out;
}

std::string fractionDigits(const Decimal& value, int minDigits) {
    std::string out;
    if (!value.isZero()) {
        auto size = static_cast<int>(value.digits.size());
        // A negative point means zeros right after the decimal point: "5" with point -1 is 0.05
        // and gives "05".
        if (value.point < 0) out.append(static_cast<std::size_t>(-value.point), '0');
        if (size > value.point) out += value.digits.substr(static_cast<std::size_t>(std::max(value.point, 0)));
    }
    if (static_cast<int>(out.size()) < minDigits) out.append(static_cast<std::size_t>(minDigits) - out.size(), '0');
    return out;
}

double toDouble(const Decimal& value) {
    std::string text = value.negative ? "-0." : "0.";
    text += value.digits + "e" + std::to_string(value.point);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace pdx::sql
