/*
 * Holds the process-wide record signatures in one internal struct and hands them out through plain
 * getters. SetSignatures replaces all three, turning a 0 argument into the standard zip value. It
 * then recomputes the two derived copies, the local signature's bytes and the end signature's
 * first byte, so a reader never sees them out of step with the values.
 */
#include "records/signatures.h"

namespace datamend {
namespace {

struct Installed {
  uint32_t central;
  uint32_t local;
  uint32_t end;
  std::array<uint8_t, 4> localBytes;
  uint8_t endFirstByte;
};

// Least significant byte first, which is the order in which a little-endian 32-bit field lies in
// the file.
constexpr std::array<uint8_t, 4> bytesOf(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Constant-initialised with the archive format's own values, so they hold
// before any other static initialiser can look at them.
Installed installed{kCentralSignature, kLocalSignature, kEndSignature, bytesOf(kLocalSignature),
                    static_cast<uint8_t>(kEndSignature)};

}  // namespace

void SetSignatures(uint32_t central, uint32_t local, uint32_t end) {
  installed.central = central != 0 ? central : kStandardCentralSignature;
  installed.local = local != 0 ? local : kStandardLocalSignature;
  installed.end = end != 0 ? end : kStandardEndSignature;
  installed.localBytes = bytesOf(installed.local);
  // The low byte is the one stored first on disk, and the backwards search tests it before the
  // full value.
  installed.endFirstByte = static_cast<uint8_t>(installed.end);
}

uint32_t CentralSignature() {
  return installed.central;
}
uint32_t LocalSignature() {
  return installed.local;
}
uint32_t EndSignature() {
  return installed.end;
}
const std::array<uint8_t, 4>& LocalSignatureBytes() {
  return installed.localBytes;
}
uint8_t EndSignatureFirstByte() {
  return installed.endFirstByte;
}

}  // namespace datamend
