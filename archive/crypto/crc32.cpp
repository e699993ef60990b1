#include "crypto/crc32.h"

namespace datamend {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
// Bytes consumed per round of the sliced loop: eight tables, each one byte
// further ahead, let eight bytes be folded with independent lookups.
constexpr size_t kSlices = 8;
// Large buffers are cut into this many lanes whose CRCs run side by side
// (independent dependency chains keep the processor busy) and are joined
// at the end.
constexpr size_t kLanes = 4;
// Below this the joining costs more than the lanes gain.
constexpr size_t kLaneThreshold = 4096;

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

inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Eight bytes folded into crc.
inline uint32_t fold8(uint32_t crc, const uint8_t* p) {
  const auto& t = kSliceTables;
  const uint32_t lo = load32(p) ^ crc;
  const uint32_t hi = load32(p + 4);
  return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
         t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
}

uint32_t updateSliced(uint32_t crc, const uint8_t* data, size_t count) {
  while (count >= kSlices) {
    crc = fold8(crc, data);
    data += kSlices;
    count -= kSlices;
  }
  while (count-- > 0) crc = CrcStepWith(kSliceTables[0], crc, *data++);
  return crc;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected
// bit order of the CRC register (bit 31 is x^0).
uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if ((a & (0x80000000u >> i)) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial: what running a register over that
// many zero bytes multiplies it by.
uint32_t zeroBytesOperator(uint64_t bytes) {
  uint32_t result = 0x80000000u;  // x^0
  uint32_t power = 0x40000000u;   // x^1
  for (uint64_t n = bytes * 8; n != 0; n >>= 1) {
    if ((n & 1) != 0) result = multiplyModP(result, power);
    power = multiplyModP(power, power);
  }
  return result;
}

}  // namespace

const Table kCrcTable = kSliceTables[0];

uint32_t CrcStep(uint32_t crc, uint8_t b) {
  return CrcStepWith(kSliceTables[0], crc, b);
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t count) {
  if (count < kLaneThreshold) return updateSliced(crc, data, count);
  // The register is linear: running it over A then B equals running it
  // over A, shifting the result by |B| zero bytes, and adding B's CRC from
  // a zero register. Lanes 1..3 therefore start from 0 and are joined in.
  const size_t lane = count / kLanes / kSlices * kSlices;
  const uint8_t* p0 = data;
  const uint8_t* p1 = data + lane;
  const uint8_t* p2 = data + 2 * lane;
  const uint8_t* p3 = data + 3 * lane;
  uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
  for (size_t done = 0; done < lane; done += kSlices) {
    c0 = fold8(c0, p0 + done);
    c1 = fold8(c1, p1 + done);
    c2 = fold8(c2, p2 + done);
    c3 = fold8(c3, p3 + done);
  }
  const uint32_t shift = zeroBytesOperator(lane);
  crc = multiplyModP(c0, shift) ^ c1;
  crc = multiplyModP(crc, shift) ^ c2;
  crc = multiplyModP(crc, shift) ^ c3;
  return updateSliced(crc, data + kLanes * lane, count - kLanes * lane);
}

}  // namespace datamend
