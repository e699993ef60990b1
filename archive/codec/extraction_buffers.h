// The three blocks an extraction run allocates once and every member reuses.
// Nothing in them is cleared between members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace datamend::codec {

class ExtractionBuffers {
 public:
  // The largest window need: unshrink's three tables (8195 prefix words,
  // 8195 suffix bytes, an 8195-byte stack).
  static constexpr size_t kWindowBytes = 32780;
  // Compressed bytes are read, and plain bytes written, 32768 at a time.
  static constexpr size_t kChunkBytes = 32768;
  static constexpr size_t kInputBytes = kChunkBytes + 1;
  static constexpr size_t kOutputBytes = kChunkBytes + 1;

  ExtractionBuffers()
      : window_(new uint16_t[kWindowBytes / 2]()),
        input_(new uint8_t[kInputBytes]()),
        output_(new uint8_t[kOutputBytes]()) {}

  uint8_t* window() { return reinterpret_cast<uint8_t*>(window_.get()); }
  // The window viewed as 16-bit words (unshrink's prefix table).
  uint16_t* windowWords() { return window_.get(); }
  uint8_t* input() { return input_.get(); }
  uint8_t* output() { return output_.get(); }

 private:
  std::unique_ptr<uint16_t[]> window_;
  std::unique_ptr<uint8_t[]> input_;
  std::unique_ptr<uint8_t[]> output_;
};

}  // namespace datamend::codec
