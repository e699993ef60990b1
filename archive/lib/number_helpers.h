// Small number helpers of the archive code: percentages and 64-bit min/max.
#pragma once

#include <cstdint>

namespace datamend {

// part * 100 / whole, rounded to the nearest integer with halves to even,
// then at most 100 (no lower bound); 0 when whole <= 0.
int32_t PercentOf(int32_t whole, int32_t part);
// The same on 64-bit values; note the order of the arguments.
int32_t PercentOf64(int64_t part, int64_t whole);

constexpr int64_t Min64(int64_t a, int64_t b) {
  return a < b ? a : b;
}
constexpr int64_t Max64(int64_t a, int64_t b) {
  return a > b ? a : b;
}

}  // namespace datamend
