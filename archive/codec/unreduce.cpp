// Reduce decoding: follower-set coded bytes, then run expansion over a
// 16K window with DLE-introduced copies.
#include <algorithm>
#include <array>

#include "codec/extract_stage.h"

namespace datamend::codec {

namespace {

constexpr uint32_t kWindowSize = 16384;
// The follower sets lie in the window block right after the 16K window.
constexpr uint32_t kFollowerOffset = kWindowSize;
constexpr uint32_t kFollowerRow = 64;
constexpr uint8_t kDle = 144;
constexpr unsigned kCopyMinimum = 3;

// Bits needed for an index below n (n of 1..63).
unsigned IndexBits(unsigned n) {
  unsigned bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

class Unreducer {
 public:
  explicit Unreducer(ExtractStage& stage)
      : stage_(stage),
        window_(stage.buffers().window()),
        followers_(stage.buffers().window() + kFollowerOffset),
        factor_(stage.facts().method - 1u) {}

  void Run() {
    LoadFollowers();
    const unsigned lengthMask = 0x7Fu >> (factor_ - 1);   // 127, 63, 31, 15
    const unsigned distanceShift = 8 - factor_;           // 7, 6, 5, 4
    const unsigned distanceMask = (1u << factor_) - 1;    // 1, 3, 7, 15

    uint8_t last = 0;
    int state = 0;
    uint32_t left = stage_.facts().uncompressedSize;
    unsigned v = 0;
    unsigned len = 0;
    while (left > 0) {
      unsigned c;
      if (counts_[last] == 0 || stage_.ReadBits(1) != 0) {
        c = stage_.ReadBits(8);
      } else {
        c = followers_[last * kFollowerRow + stage_.ReadBits(IndexBits(counts_[last]))];
      }
      // Invalid data that run out of input end here instead of padding the
      // output with zero bits up to the declared size.
      if (stage_.InputEnded()) break;
      switch (state) {
        case 0:
          if (c != kDle) {
            Put(static_cast<uint8_t>(c));
            --left;
          } else {
            state = 1;
          }
          break;
        case 1:
          if (c == 0) {
            Put(kDle);
            --left;
            state = 0;
          } else {
            v = c;
            len = v & lengthMask;
            state = len == lengthMask ? 2 : 3;
          }
          break;
        case 2:
          len += c;
          state = 3;
          break;
        default: {
          const uint32_t n = len + kCopyMinimum;
          const uint32_t distance = ((v >> distanceShift) & distanceMask) * 256 + c + 1;
          left = n >= left ? 0 : left - n;
          Copy(distance, n);
          state = 0;
          break;
        }
      }
      last = static_cast<uint8_t>(c);
    }
    stage_.CopyWindowToOutput(w_);
    stage_.FlushOutputWindow();
  }

 private:
  // The follower sets, from byte 255 down: a 6-bit count, then the bytes.
  void LoadFollowers() {
    for (int x = 255; x >= 0; --x) {
      counts_[x] = static_cast<uint8_t>(stage_.ReadBits(6));
      for (unsigned i = 0; i < counts_[x]; ++i)
        followers_[x * kFollowerRow + i] = static_cast<uint8_t>(stage_.ReadBits(8));
    }
  }

  void Put(uint8_t byte) {
    window_[w_++] = byte;
    if (w_ == kWindowSize) WindowFull();
  }

  void WindowFull() {
    stage_.CopyWindowToOutput(kWindowSize);
    w_ = 0;
    delivered_ = true;
  }

  void Copy(uint32_t distance, uint32_t length) {
    uint32_t d = (w_ - distance) & (kWindowSize - 1);
    while (length != 0) {
      const uint32_t piece = std::min(length, kWindowSize - std::max(d, w_));
      length -= piece;
      uint8_t* dst = window_ + w_;
      if (!delivered_ && d >= w_) {
        std::fill(dst, dst + piece, 0);
      } else if (w_ > d && w_ - d < piece) {
        const uint8_t* src = window_ + d;
        for (uint32_t i = 0; i < piece; ++i) dst[i] = src[i];
      } else {
        std::copy_n(window_ + d, piece, dst);
      }
      w_ += piece;
      d = (d + piece) & (kWindowSize - 1);
      if (w_ == kWindowSize) WindowFull();
    }
  }

  ExtractStage& stage_;
  uint8_t* window_;
  uint8_t* followers_;
  unsigned factor_;
  std::array<uint8_t, 256> counts_{};
  uint32_t w_ = 0;
  bool delivered_ = false;
};

}  // namespace

void ExtractStage::Unreduce() {
  Unreducer unreducer(*this);
  unreducer.Run();
}

}  // namespace datamend::codec
