#pragma once
// Conversion between IEEE double and the x87 80-bit extended format
// (64-bit significand with explicit integer bit, then sign and 15-bit
// exponent), done on the bits so the result is the same on every host.
#include <array>
#include <cstdint>

namespace projectdb {

using ExtendedBytes = std::array<uint8_t, 10>;

// Exact: every double is representable as an extended number.
ExtendedBytes DoubleToExtended(double value);
// Rounds to nearest, ties to even; too large becomes infinity, too small
// zero or a subnormal; infinities and NaNs stay what they are.
double ExtendedToDouble(const ExtendedBytes& bytes);

}  // namespace projectdb
