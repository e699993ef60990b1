#include "stream/extended_float.h"

#include <bit>
#include <cstring>

namespace projectdb {
namespace {

constexpr int kExtendedBias = 16383;  // exponent bias of the 80-bit format
constexpr int kDoubleBias = 1023;     // exponent bias of IEEE double
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
constexpr uint32_t kDoubleMaxExponent = 0x7FF;
constexpr int kDoubleFractionBits = 52;
constexpr int kSignificandShift = 63 - kDoubleFractionBits;  // 64-bit significand to 53 bits
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << kDoubleFractionBits) - 1;
constexpr uint64_t kDoubleSignBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleInfinity = uint64_t{kDoubleMaxExponent} << kDoubleFractionBits;
constexpr uint64_t kDoubleQuietNaN = kDoubleInfinity | (uint64_t{1} << (kDoubleFractionBits - 1));

// value >> shift, rounded to nearest with ties to even.
uint64_t ShiftRightRounded(uint64_t value, int shift) {
  if (shift <= 0) return value;
  if (shift > 64) return 0;
  const uint64_t kept = shift == 64 ? 0 : value >> shift;
  const uint64_t half = uint64_t{1} << (shift - 1);
  const uint64_t rest = shift == 64 ? value : value & ((uint64_t{1} << shift) - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) return kept + 1;
  return kept;
}

// The significand's eight bytes, least significant first. A little-endian
// host stores them in one step; a byte loop there would be read back whole
// by the caller before its last store has landed.
void PutSignificand(ExtendedBytes& out, uint64_t significand) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), &significand, sizeof significand);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  }
}

}  // namespace

ExtendedBytes DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits & kDoubleSignBit) != 0;
  const uint32_t exponent = static_cast<uint32_t>(bits >> kDoubleFractionBits) & kDoubleMaxExponent;
  const uint64_t fraction = bits & kDoubleFractionMask;

  uint64_t significand = 0;
  uint16_t biased = 0;
  if (exponent == kDoubleMaxExponent) {
    biased = kExtendedMaxExponent;
    significand = kIntegerBit | (fraction << kSignificandShift);
  } else if (exponent == 0) {
    if (fraction != 0) {  // subnormal double: normalise, the extended range holds it
      const int lead = std::countl_zero(fraction);
      significand = fraction << lead;
      biased = static_cast<uint16_t>(1 - kDoubleBias - (lead - kSignificandShift) + kExtendedBias);
    }
  } else {
    significand = kIntegerBit | (fraction << kSignificandShift);
    biased = static_cast<uint16_t>(static_cast<int>(exponent) - kDoubleBias + kExtendedBias);
  }
  const uint16_t signExponent = static_cast<uint16_t>(biased | (negative ? 0x8000 : 0));
  ExtendedBytes out{};
  PutSignificand(out, significand);
  out[8] = static_cast<uint8_t>(signExponent);
  out[9] = static_cast<uint8_t>(signExponent >> 8);
  return out;
}

double ExtendedToDouble(const ExtendedBytes& bytes) {
  uint64_t significand = 0;
  for (int i = 0; i < 8; ++i) significand |= uint64_t{bytes[i]} << (8 * i);
  const uint16_t signExponent = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const uint64_t sign = (signExponent & 0x8000) != 0 ? kDoubleSignBit : 0;
  const int biased = signExponent & kExtendedMaxExponent;

  if (biased == kExtendedMaxExponent) {
    const uint64_t payload = significand & ~kIntegerBit;
    if (payload == 0) return std::bit_cast<double>(sign | kDoubleInfinity);
    const uint64_t fraction = (payload >> kSignificandShift) & kDoubleFractionMask;
    return std::bit_cast<double>(sign | kDoubleQuietNaN | fraction);
  }
  if (significand == 0) return std::bit_cast<double>(sign);

  // Extended denormals have the exponent of biased 1; unnormals (integer
  // bit clear) are taken by their value like denormals.
  int exponent = (biased == 0 ? 1 : biased) - kExtendedBias;
  const int lead = std::countl_zero(significand);
  significand <<= lead;
  exponent -= lead;

  if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kDoubleInfinity);
  if (exponent >= 1 - kDoubleBias) {
    uint64_t mantissa = ShiftRightRounded(significand, kSignificandShift);
    if (mantissa == (uint64_t{1} << (kDoubleFractionBits + 1))) {  // rounding carried out
      mantissa >>= 1;
      ++exponent;
      if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kDoubleInfinity);
    }
    const uint64_t field = static_cast<uint64_t>(exponent + kDoubleBias);
    return std::bit_cast<double>(sign | (field << kDoubleFractionBits) | (mantissa & kDoubleFractionMask));
  }
  // Subnormal result; a carry into bit 52 yields the smallest normal by itself.
  const int shift = kSignificandShift + (1 - kDoubleBias - exponent);
  return std::bit_cast<double>(sign | ShiftRightRounded(significand, shift));
}

}  // namespace projectdb
