#include "pack/pack_format.h"

#include <bit>
#include <cstring>

namespace pack {
namespace {
constexpr int kChecksumRotate = 2;  // bits h is rotated left before each group
constexpr std::size_t kGroupSize = 4;

// Rotating by 2 bits sixteen times is the identity, and rotation distributes
// over xor. So the words of a 64-byte block can be xored lane by lane (word j
// of every block into lane j) and each lane rotated once at the end: the same
// result as the word-by-word definition, without its serial dependency.
constexpr std::size_t kLanes = 32 / kChecksumRotate;
constexpr std::size_t kBlockSize = kLanes * kGroupSize;

std::uint32_t BlockLanes(const std::uint8_t* p, std::size_t blocks) {
  // Two lanes per 64-bit word: on a little-endian host its low half is the
  // even word, its high half the odd one.
  constexpr std::size_t kPairs = kLanes / 2;
  std::uint64_t acc[kPairs] = {};
  for (std::size_t b = 0; b < blocks; ++b, p += kBlockSize) {
    for (std::size_t k = 0; k < kPairs; ++k) {
      std::uint64_t v;
      std::memcpy(&v, p + 8 * k, sizeof v);
      acc[k] ^= v;
    }
  }
  std::uint32_t h = 0;
  for (std::size_t k = 0; k < kPairs; ++k) {
    const auto even = static_cast<std::uint32_t>(acc[k]);
    const auto odd = static_cast<std::uint32_t>(acc[k] >> 32);
    h ^= std::rotl(even, static_cast<int>(kChecksumRotate * (kLanes - 1 - 2 * k)));
    h ^= std::rotl(odd, static_cast<int>(kChecksumRotate * (kLanes - 2 - 2 * k)));
  }
  return h;
}

}  // namespace

std::uint32_t PackChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t h = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t blocks = left / kBlockSize;
    h = BlockLanes(p, blocks);
    p += blocks * kBlockSize;
    left -= blocks * kBlockSize;
  }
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

std::uint32_t PackChecksumContinue(std::uint32_t prefixSum, std::span<const std::uint8_t> bytes) {
  // Each group of the piece rotates what came before by one more step.
  const std::size_t groups = (bytes.size() + kGroupSize - 1) / kGroupSize;
  const int turn = static_cast<int>((groups % kLanes) * kChecksumRotate);
  return std::rotl(prefixSum, turn) ^ PackChecksum(bytes);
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
