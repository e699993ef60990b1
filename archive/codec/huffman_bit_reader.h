// Bit reader of the Huffman decoders (inflate, explode): bits least
// significant first, fed one byte at a time from the stage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/extract_stage.h"
#include "codec/huffman_tables.h"

namespace datamend::codec {

// The member's compressed bytes ran out while the decoder still wanted
// bits; the member ends as invalid data.
struct InputExhausted {};

class HuffmanBitReader {
 public:
  // Hot decoders copy this into locals and hand it back around MoreInput.
  struct State {
    uint32_t bits = 0;
    unsigned count = 0;
    const uint8_t* ptr = nullptr;  // compressed bytes taken from the stage, not yet in `bits`
    uint32_t avail = 0;
  };

  explicit HuffmanBitReader(ExtractStage& stage) : stage_(stage) {}

  // Ensures at least n (at most 24) bits are buffered.
  void Need(unsigned n) {
    while (state.count < n) {
      if (state.avail == 0) {
        MoreInput();
        continue;
      }
      state.bits |= static_cast<uint32_t>(*state.ptr++) << state.count;
      --state.avail;
      state.count += 8;
    }
  }

  // Takes the next compressed bytes from the stage. Past the member's last
  // byte that byte is repeated, since the look-up of a final code may reach
  // beyond the stream's end; a stream that needs more than a few such bytes
  // is cut short, and would otherwise be decoded without end.
  void MoreInput() {
    if (state.ptr != nullptr) last_ = state.ptr[-1];
    const ExtractStage::InputSpan span = stage_.BorrowInput();
    if (span.size != 0) {
      state.ptr = span.data;
      state.avail = span.size;
      return;
    }
    if (++repeats_ > kMaxRepeatedBytes) throw InputExhausted{};
    state.bits |= static_cast<uint32_t>(last_) << state.count;
    state.count += 8;
  }

  void Drop(unsigned n) {
    state.bits >>= n;
    state.count -= n;
  }
  uint32_t Peek(unsigned n) const { return state.bits & ((1u << n) - 1); }
  uint32_t Get(unsigned n) {
    Need(n);
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  unsigned count() const { return state.count; }

  // Copies up to n whole bytes at a byte boundary: those still in the bit
  // buffer, then the member's bytes as they come. Returns how many; fewer
  // than n when the member's bytes ran out. `directMinimum` as for
  // ExtractStage::ReadInputBytes.
  uint32_t TakeBytes(uint8_t* dst, uint32_t n, uint32_t directMinimum = ExtractStage::kDirectReadMinimum) {
    uint32_t done = 0;
    while (done < n && state.count >= 8) {
      dst[done++] = static_cast<uint8_t>(state.bits);
      Drop(8);
    }
    if (repeats_ != 0) return done;
    const uint32_t fromSpan = std::min(n - done, state.avail);
    if (fromSpan != 0) {
      std::memcpy(dst + done, state.ptr, fromSpan);
      state.ptr += fromSpan;
      state.avail -= fromSpan;
      done += fromSpan;
    }
    if (done < n) {
      if (state.ptr != nullptr) last_ = state.ptr[-1];
      const uint32_t got = stage_.ReadInputBytes(dst + done, n - done, directMinimum);
      if (got != 0) last_ = dst[done + got - 1];
      done += got;
    }
    return done;
  }

  // Decodes one code; nullptr for an invalid code. `kInverted` reads the
  // bits complemented, as implode stores its codes.
  template <bool kInverted = false>
  const HuffEntry* Decode(const HuffmanTables& table, unsigned width) {
    const HuffEntry* root = table.entries.data();
    Need(width);
    const HuffEntry* e = root + Index<kInverted>(width);
    while (e->op > kOpSubTableBase) {
      if (e->op == kOpInvalid) return nullptr;
      Drop(e->bits);
      const unsigned j = e->op - kOpSubTableBase;
      Need(j);
      e = root + e->value + Index<kInverted>(j);
    }
    Drop(e->bits);
    return e;
  }

  State state;

 private:
  // A final code's look-up needs at most two bytes past the end; a few more
  // leave room for the widest implode look-up.
  static constexpr int kMaxRepeatedBytes = 4;

  template <bool kInverted>
  uint32_t Index(unsigned n) const {
    return (kInverted ? ~state.bits : state.bits) & ((1u << n) - 1);
  }

  ExtractStage& stage_;
  uint8_t last_ = 0;
  int repeats_ = 0;
};

}  // namespace datamend::codec
