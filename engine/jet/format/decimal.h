#pragma once

#include <cstdint>
#include <string>

namespace pdx::sql {

// A number as decimal digits, so that rounding to a number of places happens on the
// digits a person sees (2.675 is 2.675, not the binary 2.67499...).
struct Decimal {
    bool negative = false;
    std::string digits = "0";  // no leading zeros except a lone "0"
    int point = 1;             // how many of the digits stand before the decimal point

    bool isZero() const { return digits == "0"; }
};

// Doubles keep the 15 significant digits Jet shows.
Decimal decimalFrom(double value);
Decimal decimalFrom(std::int64_t value);

enum class Rounding { HalfAwayFromZero, HalfEven };
void roundToPlaces(Decimal& value, int places, Rounding rounding);

// Digits before and after the point, padded to the given minimum counts.
std::string integerDigits(const Decimal& value, int minDigits);
std::string fractionDigits(const Decimal& value, int minDigits);

double toDouble(const Decimal& value);

}  // namespace pdx::sql
