#pragma once

#include <string>
#include <string_view>

#include "engine/jet/format/calendar.h"

namespace pdx::sql {

// Jet's Format() for dates and times, with the named forms as a Japanese system shows
// them: "General Date", "Long Date" (2020年1月2日), "Short Date" (2020/01/02),
// "Long Time" (9:05:03), "Short Time" (09:05). Custom patterns use yyyy yy y (day of the
// year) q m mm d dd h hh n nn s ss and AM/PM or A/P; an m right after an hour is minutes.
std::string formatDate(const DateTime& value, std::string_view pattern);

// True when a pattern is one of the named date forms or uses a date or time letter.
bool isDatePattern(std::string_view pattern);

}  // namespace pdx::sql
