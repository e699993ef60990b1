#include "pack/pack_format.h"

#include <bit>

namespace pack {
namespace {
constexpr int kChecksumRotate = 2;  // bits h is rotated left before each group
constexpr std::size_t kGroupSize = 4;
}  // namespace

std::uint32_t PackChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= kGroupSize; left -= kGroupSize, p += kGroupSize) {
    h = std::rotl(h, kChecksumRotate) ^ ReadLe32(p);
  }
  if (left > 0) {
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < left; ++i) last |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    h = std::rotl(h, kChecksumRotate) ^ last;
  }
  return h;
}

void EncodeName(std::span<std::uint8_t> bytes, std::uint8_t key) {
  std::uint8_t k = key;
  for (std::uint8_t& b : bytes) {
    const std::uint8_t plain = b;
    b = static_cast<std::uint8_t>(plain ^ k);
    k = plain;
  }
}

void DecodeName(std::span<std::uint8_t> bytes, std::uint8_t key) {
  std::uint8_t k = key;
  for (std::uint8_t& s : bytes) {
    const std::uint8_t plain = static_cast<std::uint8_t>(s ^ k);
    s = plain;
    k = plain;
  }
}

}  // namespace pack
