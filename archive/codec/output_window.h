// The sliding output window of the legacy decoders: bytes and back-copies go
// in, every full window goes on to the stage's output.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/extract_stage.h"

namespace datamend::codec {

// kSize is a power of two, so distances wrap with a mask.
template <uint32_t kSize>
class OutputWindow {
  static_assert((kSize & (kSize - 1)) == 0, "the window size must be a power of two");

 public:
  explicit OutputWindow(ExtractStage& stage) : stage_(stage), window_(stage.buffers().window()) {}

  void Put(uint8_t byte) {
    window_[w_++] = byte;
    if (w_ == kSize) WindowFull();
  }

  void Copy(uint32_t distance, uint32_t length) {
    uint32_t d = (w_ - distance) & (kSize - 1);
    while (length != 0) {
      const uint32_t piece = std::min(length, kSize - std::max(d, w_));
      length -= piece;
      uint8_t* dst = window_ + w_;
      if (!delivered_ && d >= w_) {
        // Before the member's first byte: nothing of this member is there.
        std::fill(dst, dst + piece, 0);
      } else if (w_ > d && w_ - d < piece) {
        // Overlapping copy: byte by byte, so it repeats what it just wrote.
        const uint8_t* src = window_ + d;
        for (uint32_t i = 0; i < piece; ++i) dst[i] = src[i];
      } else {
        std::copy_n(window_ + d, piece, dst);
      }
      w_ += piece;
      d = (d + piece) & (kSize - 1);
      if (w_ == kSize) WindowFull();
    }
  }

  // Hands on what the window holds beyond its last full round.
  void Deliver() { stage_.CopyWindowToOutput(w_); }

 private:
  void WindowFull() {
    stage_.CopyWindowToOutput(kSize);
    w_ = 0;
    delivered_ = true;
  }

  ExtractStage& stage_;
  uint8_t* window_;
  uint32_t w_ = 0;
  bool delivered_ = false;  // a full window went out: every distance is filled
};

}  // namespace datamend::codec
