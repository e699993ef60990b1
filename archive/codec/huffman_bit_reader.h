// Bit reader of the Huffman decoders (inflate, explode): bits least
// significant first, fed one byte at a time from the stage.
#pragma once

#include <cstdint>

#include "codec/extract_stage.h"
#include "codec/huffman_tables.h"

namespace datamend::codec {

// The member's compressed bytes ran out while the decoder still wanted
// bits; the member ends as invalid data.
struct InputExhausted {};

class HuffmanBitReader {
 public:
  explicit HuffmanBitReader(ExtractStage& stage) : stage_(stage) {}

  // Ensures at least n (at most 24) bits are buffered. Past the member's
  // last byte that byte is repeated, since the look-up of a final code may
  // reach beyond the stream's end; a stream that needs more than a few such
  // bytes is cut short, and would otherwise be decoded without end.
  void Need(unsigned n) {
    while (count_ < n) {
      uint8_t byte;
      if (stage_.ReadInputByte(byte)) {
        last_ = byte;
      } else {
        if (++repeats_ > kMaxRepeatedBytes) throw InputExhausted{};
        byte = last_;
      }
      bits_ |= static_cast<uint32_t>(byte) << count_;
      count_ += 8;
    }
  }
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Peek(unsigned n) const { return bits_ & ((1u << n) - 1); }
  uint32_t Get(unsigned n) {
    Need(n);
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  unsigned count() const { return count_; }
  // Whole bytes still held in the bit buffer go back to the caller first
  // when stored data are copied.
  bool HasRepeated() const { return repeats_ != 0; }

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

 private:
  // A final code's look-up needs at most two bytes past the end; a few more
  // leave room for the widest implode look-up.
  static constexpr int kMaxRepeatedBytes = 4;

  template <bool kInverted>
  uint32_t Index(unsigned n) const {
    return (kInverted ? ~bits_ : bits_) & ((1u << n) - 1);
  }

  ExtractStage& stage_;
  uint32_t bits_ = 0;
  unsigned count_ = 0;
  uint8_t last_ = 0;
  int repeats_ = 0;
};

}  // namespace datamend::codec
