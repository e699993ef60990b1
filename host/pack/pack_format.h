#pragma once
// The byte layout of a pack file and the two small transforms it uses: the
// body checksum and the name scramble.
//
// Pack: 5A C4, version (LE16) = 1, checksum (LE32) over every byte from
// offset 8 to the end, then entries back to back with no end marker.
// Entry: size word (LE32; bit 31 = zlib data, bits 0..30 = whole entry
// length 5 + L + data), name length L (one byte), L scrambled UTF-8 name
// bytes, then the data.

#include <cstddef>
#include <cstdint>
#include <span>

namespace pack {

inline constexpr std::uint8_t kSignature0 = 0x5A;
inline constexpr std::uint8_t kSignature1 = 0xC4;
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;      // signature, version, checksum
inline constexpr std::size_t kChecksumOffset = 4;  // after signature and version
inline constexpr std::size_t kVersionOffset = 2;   // after the two signature bytes
// Every length in a pack is a 32-bit number, so no pack is larger; a longer
// file cannot be one.
inline constexpr std::uint64_t kMaxPackSize = 0xFFFFFFFFu;

// The size word and the name-length byte that open every entry.
inline constexpr std::size_t kEntryFixedSize = 5;
inline constexpr std::uint32_t kZipFlag = 0x80000000u;          // bit 31: data are zlib
inline constexpr std::uint32_t kEntryLengthMask = 0x7FFFFFFFu;  // bits 0..30: length
inline constexpr std::size_t kMaxNameBytes = 255;               // L is one byte

// zlib level every compressed entry is written at.
inline constexpr int kPackZlibLevel = 9;

inline std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void WriteLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Rotate-and-xor over little-endian 32-bit groups; a last partial group is
// zero-padded at its high end.
std::uint32_t PackChecksum(std::span<const std::uint8_t> bytes);

// The checksum of a body read in pieces: prefixSum is the checksum of the
// bytes before `bytes`, whose count must be a multiple of 4.
std::uint32_t PackChecksumContinue(std::uint32_t prefixSum, std::span<const std::uint8_t> bytes);

// Each byte is xored with the plain byte before it; the first with key.
void EncodeName(std::span<std::uint8_t> bytes, std::uint8_t key);
void DecodeName(std::span<std::uint8_t> bytes, std::uint8_t key);

}  // namespace pack
