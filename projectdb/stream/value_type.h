#pragma once
// One-byte tags of the tagged value encoding that table streams are made of.
#include <array>
#include <cstdint>

namespace projectdb {

enum class TValueType : uint8_t {
  vaNull = 0,      // end of a list
  vaList = 1,      // start of a list
  vaInt8 = 2,      // 1 byte, signed
  vaInt16 = 3,     // 2 bytes, signed
  vaInt32 = 4,     // 4 bytes, signed
  vaExtended = 5,  // 10 bytes, x87 80-bit extended precision
  vaString = 6,    // 1 length byte, then the bytes
  vaFalse = 8,
  vaTrue = 9,
  vaLString = 12,     // 4-byte length, then the bytes
  vaWString = 18,     // 4-byte count of UTF-16 code units, then 2 bytes each
  vaInt64 = 19,       // 8 bytes, signed
  vaUTF8String = 20,  // 4-byte byte count, then UTF-8 bytes
};

// Every table stream begins with these four bytes ("TPF0").
inline constexpr std::array<uint8_t, 4> kStreamSignature = {0x54, 0x50, 0x46, 0x30};

// Width of an x87 extended number: 8 bytes significand, 2 bytes sign+exponent.
inline constexpr size_t kExtendedSize = 10;

}  // namespace projectdb
