#pragma once
// Units of time shared by the table values and the Jet date functions.
#include <cstdint>

namespace pdx {

constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace pdx
