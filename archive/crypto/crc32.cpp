#include "crypto/crc32.h"

namespace datamend {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
// Bytes consumed per round of the sliced loop: eight tables, each one byte
// further ahead, let eight bytes be folded with independent lookups.
constexpr size_t kSlices = 8;

using Table = std::array<uint32_t, 256>;
using SliceTables = std::array<Table, kSlices>;

constexpr Table makeTable() {
  Table t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

// slices[k][n]: the CRC of byte n followed by k zero bytes.
constexpr SliceTables makeSlices() {
  SliceTables s{};
  s[0] = makeTable();
  for (size_t k = 1; k < kSlices; ++k) {
    for (uint32_t n = 0; n < 256; ++n) s[k][n] = (s[k - 1][n] >> 8) ^ s[0][s[k - 1][n] & 0xFFu];
  }
  return s;
}

constexpr SliceTables kSliceTables = makeSlices();

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

const Table kCrcTable = kSliceTables[0];

uint32_t CrcStep(uint32_t crc, uint8_t b) { return CrcStepWith(kSliceTables[0], crc, b); }

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t count) {
  const auto& t = kSliceTables;
  while (count >= kSlices) {
    const uint32_t lo = load32(data) ^ crc;
    const uint32_t hi = load32(data + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    data += kSlices;
    count -= kSlices;
  }
  while (count-- > 0) crc = CrcStepWith(t[0], crc, *data++);
  return crc;
}

}  // namespace datamend
