/*
 * Builds the deflate lookup tables once per archive object. These are the maps from a match length
 * or distance to its code and base value, and the fixed literal and distance trees with canonical
 * codes stored bit-reversed. InitTrees returns the texts of any failed consistency checks, which
 * the compressor passes on to its trace output.
 */
#include "codec/deflate_static_tables.h"

namespace datamend::codec {

// For example, ReverseBits(6, 3) turns 110 into 011 and returns 3.
unsigned ReverseBits(unsigned code, unsigned len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

std::vector<const char*> DeflateStaticTables::InitTrees() {
  std::vector<const char*> failed;
  if (built_) return failed;
  unsigned length = 0;
  // Codes 0 to 27 cover the lengths 3 to 258 (stored minus 3, 0 to 255). Each code fills as many
  // slots as its extra bits can express.
  for (unsigned code = 0; code < kLengthCodes - 1; ++code) {
    baseLength[code] = static_cast<uint16_t>(length);
    for (unsigned n = 0; n < (1u << kExtraLengthBits[code]); ++n)
      lengthCode[length++] = static_cast<uint8_t>(code);
  }
  if (length != 256) failed.push_back("ct_init: length <> 256");
  // Length 258 has a code of its own, overriding the last slot of code 27.
  lengthCode[length - 1] = kLengthCodes - 1;
  baseLength[kLengthCodes - 1] = 255;

  unsigned dist = 0;
  for (unsigned code = 0; code < 16; ++code) {
    baseDistance[code] = static_cast<uint16_t>(dist);
    for (unsigned n = 0; n < (1u << kExtraDistanceBits[code]); ++n)
      distanceCode[dist++] = static_cast<uint8_t>(code);
  }
  if (dist != 256) failed.push_back("ct_init: dist <> 256");
  // Distances of 256 and above are looked up by dist >> 7, which matches DistanceCode.
  dist >>= 7;  // from now on, all distances are divided by 128
  for (unsigned code = 16; code < kDistanceCodes; ++code) {
    baseDistance[code] = static_cast<uint16_t>(dist << 7);
    for (unsigned n = 0; n < (1u << (kExtraDistanceBits[code] - 7)); ++n)
      distanceCode[256 + dist++] = static_cast<uint8_t>(code);
  }

  if (256 + dist != 512) failed.push_back("ct_init: 256+dist <> 512");

  std::array<uint16_t, kMaxBits + 1> blCount{};
  unsigned n = 0;
  for (; n <= 143; ++n) fixedLiteral[n].len = 8;
  for (; n <= 255; ++n) fixedLiteral[n].len = 9;
  for (; n <= 279; ++n) fixedLiteral[n].len = 7;
  for (; n <= 287; ++n) fixedLiteral[n].len = 8;
  for (const auto& node : fixedLiteral) ++blCount[node.len];
  // Canonical codes of the fixed tree.
  std::array<uint16_t, kMaxBits + 1> nextCode{};
  unsigned code = 0;
  // Canonical codes: the first code of each length is the previous length's first code plus its
  // count, shifted left by one.
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + blCount[bits - 1]) << 1;
    nextCode[bits] = static_cast<uint16_t>(code);
  }
  for (auto& node : fixedLiteral)
    node.code = static_cast<uint16_t>(ReverseBits(nextCode[node.len]++, node.len));
  for (unsigned d = 0; d < kDistanceCodes; ++d) {
    fixedDistance[d].len = 5;
    fixedDistance[d].code = static_cast<uint16_t>(ReverseBits(d, 5));
  }
  built_ = true;
  return failed;
}

}  // namespace datamend::codec
