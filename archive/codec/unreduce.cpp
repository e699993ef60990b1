// Reduce decoding: follower-set coded bytes, then run expansion over a
// 16K window with DLE-introduced copies.
#include <array>

#include "codec/extract_stage.h"
#include "codec/output_window.h"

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
        window_(stage),
        followers_(stage.buffers().window() + kFollowerOffset),
        factor_(stage.facts().method - 1u) {}

  void Run() {
    LoadFollowers();
    const unsigned lengthMask = 0x7Fu >> (factor_ - 1);  // 127, 63, 31, 15
    const unsigned distanceShift = 8 - factor_;          // 7, 6, 5, 4
    const unsigned distanceMask = (1u << factor_) - 1;   // 1, 3, 7, 15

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
            window_.Put(static_cast<uint8_t>(c));
            --left;
          } else {
            state = 1;
          }
          break;
        case 1:
          if (c == 0) {
            window_.Put(kDle);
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
          window_.Copy(distance, n);
          state = 0;
          break;
        }
      }
      last = static_cast<uint8_t>(c);
    }
    window_.Deliver();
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

  ExtractStage& stage_;
  OutputWindow<kWindowSize> window_;
  uint8_t* followers_;
  unsigned factor_;
  std::array<uint8_t, 256> counts_{};
};

}  // namespace

void ExtractStage::Unreduce() {
  Unreducer unreducer(*this);
  unreducer.Run();
}

}  // namespace datamend::codec
