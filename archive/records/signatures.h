// The record signatures of the archive format. They are process-wide,
// installed once when the library loads and only read afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace datamend {

// The archive format's own signatures (bytes on disk 18 10 08 04,
// 18 10 18 10 and 18 10 31 41).
constexpr uint32_t kCentralSignature = 0x04081018;
constexpr uint32_t kLocalSignature = 0x10181018;
constexpr uint32_t kEndSignature = 0x41311018;

// The standard zip values a 0 argument of SetSignatures stands for.
constexpr uint32_t kStandardCentralSignature = 0x02014B50;
constexpr uint32_t kStandardLocalSignature = 0x04034B50;
constexpr uint32_t kStandardEndSignature = 0x06054B50;

// Installs the three signatures (0: the standard zip value) and refreshes
// their byte copies. Called once at load; not for concurrent use.
void SetSignatures(uint32_t central, uint32_t local, uint32_t end);

uint32_t CentralSignature();
uint32_t LocalSignature();
uint32_t EndSignature();
// The local signature's bytes in file order, for a byte-wise scan.
const std::array<uint8_t, 4>& LocalSignatureBytes();
// The first byte of the end signature, for the backwards search.
uint8_t EndSignatureFirstByte();

}  // namespace datamend
