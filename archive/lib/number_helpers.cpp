#include "lib/number_helpers.h"

namespace datamend {
namespace {

constexpr int32_t kHundredPercent = 100;

// numerator / denominator (denominator > 0) rounded half to even, computed
// exactly so that 0.5 and 1.5 round the way they must.
int64_t roundHalfEven(__int128 numerator, __int128 denominator) {
  __int128 quotient = numerator / denominator;
  __int128 remainder = numerator % denominator;
  if (remainder < 0) {  // make the division a floor division
    quotient -= 1;
    remainder += denominator;
  }
  const __int128 twice = remainder * 2;
  if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) quotient += 1;
  return static_cast<int64_t>(quotient);
}

int32_t percent(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  const int64_t value = roundHalfEven(static_cast<__int128>(part) * kHundredPercent, whole);
  if (value > kHundredPercent) return kHundredPercent;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t PercentOf(int32_t whole, int32_t part) {
  return percent(part, whole);
}

int32_t PercentOf64(int64_t part, int64_t whole) {
  return percent(part, whole);
}

}  // namespace datamend
