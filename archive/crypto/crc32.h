// The ZIP CRC-32 (reflected polynomial 0xEDB88320): one table step per byte
// as the format defines it, and a fast update over whole buffers that gives
// the same result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace datamend {

// The running value starts at this and is complemented at the end.
constexpr uint32_t kCrcStart = 0xFFFFFFFF;

extern const std::array<uint32_t, 256> kCrcTable;

// table[(crc xor b) and 0xFF] xor (crc shr 8)
constexpr uint32_t CrcStepWith(const std::array<uint32_t, 256>& table, uint32_t crc, uint8_t b) {
  return table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
}
uint32_t CrcStep(uint32_t crc, uint8_t b);

// The running value after the count bytes, as CrcStep over each in order.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t count);

// The finished CRC-32 of a whole buffer.
inline uint32_t Crc32Of(const uint8_t* data, size_t count) {
  return ~CrcUpdate(kCrcStart, data, count);
}

}  // namespace datamend
