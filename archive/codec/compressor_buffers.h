// The work blocks of the compressor, allocated once per archive build and
// used by every entry of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace datamend::codec {

struct CompressorBuffers {
  static constexpr size_t kWindowBytes = 65536;  // two 32K halves
  // Slack after the window: string insertion and match comparison may look
  // a few bytes past the data near the window's end.
  static constexpr size_t kWindowSlack = 512;
  static constexpr size_t kChainEntries = 32768;
  static constexpr size_t kLiteralBufferBytes = 32768;
  static constexpr size_t kDistanceBufferEntries = 32768;
  static constexpr size_t kFlagBufferBytes = 4096;  // one bit per tallied item

  std::vector<uint8_t> window = std::vector<uint8_t>(kWindowBytes + kWindowSlack);
  std::vector<uint16_t> previous = std::vector<uint16_t>(kChainEntries);
  std::vector<uint16_t> heads = std::vector<uint16_t>(kChainEntries);
  std::vector<uint8_t> literals = std::vector<uint8_t>(kLiteralBufferBytes);
  std::vector<uint16_t> distances = std::vector<uint16_t>(kDistanceBufferEntries);
  std::vector<uint8_t> flags = std::vector<uint8_t>(kFlagBufferBytes);
};

}  // namespace datamend::codec
