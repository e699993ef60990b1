// Shrink decoding: dynamic LZW with 9- to 13-bit codes and partial clearing,
// its tables laid over the window block.
#include <algorithm>
#include <bitset>

#include "codec/extract_stage.h"

namespace datamend::codec {

namespace {

constexpr unsigned kFirstWidth = 9;
constexpr unsigned kMaxWidth = 13;
constexpr uint16_t kControlCode = 256;
constexpr uint16_t kFirstFreeCode = 257;
constexpr uint16_t kCodeLimit = 8192;  // 13-bit codes
constexpr uint16_t kFreeMark = 0xFFFF;
constexpr unsigned kTableEntries = 8195;
// Where the tables lie in the window block.
constexpr size_t kSuffixOffset = 16390;
// The suffix table holds one byte for each of the kTableEntries codes, so the stack starts right
// after it: 16390 + 8195 = 24585. The prefix words for codes 0..8192 take 16386 bytes, which ends
// below kSuffixOffset.
constexpr size_t kStackOffset = 24585;
constexpr uint32_t kSubCodeWiden = 1;
constexpr uint32_t kSubCodePartialClear = 2;
constexpr uint32_t kChunk = ExtractionBuffers::kChunkBytes;

class Unshrinker {
 public:
  explicit Unshrinker(ExtractStage& stage)
      : stage_(stage),
        prefix_(stage.buffers().windowWords()),
        suffix_(stage.buffers().window() + kSuffixOffset),
        stack_(stage.buffers().window() + kStackOffset) {}

  void Run() {
    // Codes 256..8192 start free. Each literal 0..255 gets prefix 0 and itself as suffix, so a
    // chain walk stops as soon as a code drops below 257.
    for (unsigned c = kControlCode; c <= kCodeLimit; ++c) prefix_[c] = kFreeMark;
    for (unsigned c = 0; c < kControlCode; ++c) {
      prefix_[c] = 0;
      suffix_[c] = static_cast<uint8_t>(c);
    }
    Decode();
    // Decode may return early on ended input or invalid data; the flush runs in every case.
    stage_.FlushOutputWindow();
  }

 private:
  bool IsFree(unsigned code) const { return prefix_[code] == kFreeMark; }

  void Decode() {
    // The first code is output as a single byte, its low eight bits, and becomes both old and
    // lastByte.
    unsigned old = stage_.ReadBits(width_);
    if (stage_.InputEnded()) return;
    uint8_t lastByte = static_cast<uint8_t>(old);
    Output(&lastByte, 1);

    for (;;) {
      unsigned code = stage_.ReadBits(width_);
      if (stage_.InputEnded()) return;
      // Code 256 brings a subcode read at the current width: 1 widens codes by one bit, 2 runs a
      // partial clear, and any other subcode is read and passed over. Control sequences may follow
      // one another before a data code.
      while (code == kControlCode) {
        const uint32_t sub = stage_.ReadBits(width_);
        if (stage_.InputEnded()) return;
        if (sub == kSubCodeWiden) {
          // Codes wider than 13 bits do not exist; such data end here.
          if (++width_ > kMaxWidth) return;
        } else if (sub == kSubCodePartialClear) {
          PartialClear();
        }
        code = stage_.ReadBits(width_);
        if (stage_.InputEnded()) return;
      }

      const unsigned in = code;
      unsigned sp = 0;
      // A code not yet defined decodes as old's string followed by that string's first byte.
      // lastByte is pushed first because the stack is reversed later.
      if (IsFree(code)) {
        stack_[sp++] = lastByte;
        code = old;
      }
      while (code >= kFirstFreeCode) {
        // A chain that does not reach a byte within the stack is invalid.
        if (sp >= kTableEntries - 1) return;
        // A chain can meet a code freed by a partial clear; it gets the same substitution as at
        // the top.
        if (IsFree(code)) {
          stack_[sp++] = lastByte;
          code = old;
        } else {
          stack_[sp++] = suffix_[code];
          code = prefix_[code];
        }
      }
      lastByte = suffix_[code];
      stack_[sp++] = lastByte;
      std::reverse(stack_, stack_ + sp);
      Output(stack_, sp);

      // The new entry is old's string plus the first byte of the string just output. freeCode_
      // then skips codes a partial clear left defined, and at 8192 no more entries are added.
      if (freeCode_ < kCodeLimit) {
        prefix_[freeCode_] = static_cast<uint16_t>(old);
        suffix_[freeCode_] = lastByte;
        do {
          ++freeCode_;
        } while (freeCode_ < kCodeLimit && !IsFree(freeCode_));
      }
      // old keeps the code as received, not the code substituted for a free one.
      old = in;
    }
  }

  // Frees every code that is no other code's prefix.
  void PartialClear() {
    std::bitset<kCodeLimit> leaf;
    for (unsigned c = kFirstFreeCode; c < freeCode_; ++c) leaf.set(c);
    // Freed codes carry prefix 0xFFFF, which the range check leaves out, so only live prefixes
    // keep their code off the leaf set.
    for (unsigned c = kFirstFreeCode; c < freeCode_; ++c) {
      const unsigned p = prefix_[c];
      if (p >= kFirstFreeCode && p < kCodeLimit) leaf.reset(p);
    }
    for (unsigned c = kFirstFreeCode; c < freeCode_; ++c) {
      if (leaf.test(c)) prefix_[c] = kFreeMark;
    }
    freeCode_ = kFirstFreeCode;
    while (freeCode_ < kCodeLimit && !IsFree(freeCode_)) ++freeCode_;
  }

  void Output(const uint8_t* bytes, unsigned n) {
    uint8_t* out = stage_.buffers().output();
    while (n != 0) {
      // Each piece fits in the room left before kChunk, as counted by the stage's OutputCount.
      const uint32_t piece = std::min<uint32_t>(n, kChunk - outCount());
      std::copy_n(bytes, piece, out + outCount());
      stage_.AdvanceOutput(piece);
      bytes += piece;
      n -= piece;
    }
  }

  uint32_t outCount() const { return stage_.OutputCount(); }

  ExtractStage& stage_;
  uint16_t* prefix_;
  uint8_t* suffix_;
  uint8_t* stack_;
  unsigned width_ = kFirstWidth;
  unsigned freeCode_ = kFirstFreeCode;
};

}  // namespace

void ExtractStage::Unshrink() {
  Unshrinker unshrinker(*this);
  unshrinker.Run();
}

}  // namespace datamend::codec
