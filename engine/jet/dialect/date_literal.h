#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdx::sql {

// The ISO text ("YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS") of what a Jet date
// literal holds between its '#' marks, or nothing when it is not a valid date or time.
// Accepted: m/d/yyyy (or yy), yyyy-m-d, yyyy/m/d, each optionally followed by a time
// h:mm[:ss] with an optional AM/PM; or such a time alone.
std::optional<std::string> isoFromDateLiteral(std::string_view inside);

}  // namespace pdx::sql
