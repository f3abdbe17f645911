#pragma once

#include <string>
#include <string_view>

#include "engine/jet/format/decimal.h"

namespace pdx::sql {

// Jet's Format() for numbers: a pattern of 0 # . , % and literal text in up to three
// sections (positive;negative;zero), or a named form: "General Number", "Fixed",
// "Standard", "Percent", "Currency" (yen, as on a Japanese system), "Yes/No",
// "True/False", "On/Off".
std::string formatNumber(const Decimal& value, std::string_view pattern);

// The text Jet gives a number on its own (CStr): up to 15 significant digits.
std::string generalNumberText(double value);

bool isNamedNumberFormat(std::string_view pattern);

// A pattern without 0 or # outside quotes is no number pattern (it may be a date's).
bool hasDigitPlaceholder(std::string_view pattern);

}  // namespace pdx::sql
