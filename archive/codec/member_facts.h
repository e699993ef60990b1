// The facts about one archive member that the codec reads and sets. The
// archive code copies them from and back to its entry record.
#pragma once

#include <cstdint>

namespace datamend::codec {

// Compression methods of the archive format.
enum Method : uint16_t {
  kMethodStored = 0,
  kMethodShrunk = 1,
  kMethodReduced1 = 2,
  kMethodReduced4 = 5,
  kMethodImploded = 6,
  kMethodDeflated = 8,
};

// General-purpose flag bits.
constexpr uint16_t kFlagEnciphered = 0x0001;
// Imploded: 8K dictionary (else 4K). Deflated: written at a maximum level.
constexpr uint16_t kFlagBit1 = 0x0002;
// Imploded: a literal tree is present. Deflated: written at a fast level.
constexpr uint16_t kFlagBit2 = 0x0004;

// Internal attributes: the file type as the compressor judged it.
constexpr uint16_t kAttrBinary = 0;
constexpr uint16_t kAttrText = 1;
constexpr uint16_t kAttrUnknown = 2;  // set by the writer before compressing

struct MemberFacts {
  uint16_t method = kMethodStored;
  uint16_t flags = 0;
  uint16_t internalAttributes = kAttrUnknown;
  // Compressed bytes still to be read from the archive (the cipher header
  // already taken away). Lowered as the stage reads chunks.
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
};

}  // namespace datamend::codec
