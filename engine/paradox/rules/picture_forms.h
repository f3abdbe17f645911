#pragma once
// The texts a date, a time or a timestamp is typed as, for the pictures of such fields. A
// picture describes what a person types; a stored date has no text of its own, so a value fits
// a picture when one of the forms it is commonly typed in does: month, day and year in the
// orders and with the separators of the usual locales (with and without leading zeros, with a
// two- and a four-digit year, the month also by its English abbreviation), and the clock in
// 24 or 12 hours, with seconds (without them too when they are 0).
#include <string>
#include <vector>

#include "engine/paradox/format/value.h"

namespace pdx {

// The typed forms of `v` (a Date, Time or Timestamp); empty for any other value.
std::vector<std::string> typedForms(const Value& v);

}  // namespace pdx
