// Tables of the deflate format that every entry uses: length and distance
// codes with their bases, and the fixed trees. Built on first use and kept
// by the archive object.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace datamend::codec {

constexpr unsigned kLengthCodes = 29;
constexpr unsigned kLiterals = 256;
constexpr unsigned kLiteralLengthCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr unsigned kFixedLiteralLengthCodes = kLiteralLengthCodes + 2;  // 288 in the fixed tree
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kBitLengthCodes = 19;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxBitLengthBits = 7;
constexpr unsigned kEndOfBlock = 256;

constexpr std::array<uint8_t, kLengthCodes> kExtraLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, kDistanceCodes> kExtraDistanceBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kBitLengthCodes> kExtraBitLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<uint8_t, kBitLengthCodes> kBitLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

struct TreeNode {
  uint16_t code = 0;
  uint16_t len = 0;
};

class DeflateStaticTables {
 public:
  // Builds the tables the first time; later calls do nothing. Returns the
  // texts of the consistency checks that failed.
  std::vector<const char*> InitTrees();
  bool built() const { return built_; }

  std::array<uint8_t, 256> lengthCode{};  // match length - 3 -> length code
  std::array<uint16_t, kLengthCodes> baseLength{};
  std::array<uint8_t, 512> distanceCode{};  // see DistanceCode()
  std::array<uint16_t, kDistanceCodes> baseDistance{};
  std::array<TreeNode, kFixedLiteralLengthCodes> fixedLiteral{};
  std::array<TreeNode, kDistanceCodes> fixedDistance{};

  // Code of a distance - 1: small ones directly, larger ones by their top bits.
  unsigned DistanceCode(unsigned dist) const {
    return dist < 256 ? distanceCode[dist] : distanceCode[256 + (dist >> 7)];
  }

 private:
  bool built_ = false;
};

// The code bits of `code`, last bit first (deflate sends codes reversed).
unsigned ReverseBits(unsigned code, unsigned len);

}  // namespace datamend::codec
