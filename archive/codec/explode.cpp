// Implode decoding: Shannon-Fano coded literals, lengths and distances over
// a 4K or 8K dictionary, codes stored bit-complemented.
#include <array>

#include "codec/extract_stage.h"
#include "codec/huffman_bit_reader.h"
#include "codec/output_window.h"

namespace datamend::codec {

namespace {

// The output window is 32768 bytes whichever dictionary the flag picks; the flag only selects the
// distance base table and the number of raw low distance bits.
constexpr uint32_t kWindowSize = 32768;
constexpr unsigned kLiteralSymbols = 256;
constexpr unsigned kLengthSymbols = 64;
constexpr unsigned kDistanceSymbols = 64;
constexpr unsigned kLiteralWidth = 9;
constexpr unsigned kLengthWidth = 7;
// Larger members get a wider distance root table.
constexpr int64_t kWideDistanceBudget = 200000;
constexpr unsigned kDistanceWidthSmall = 7;
constexpr unsigned kDistanceWidthLarge = 8;
// Length symbol 63 carries 8 more bits.
constexpr uint16_t kLongLengthExtra = 8;
// Match lengths start at 3 when literals are Shannon-Fano coded and at 2 when they are sent as raw
// bytes; Run picks the base table by the literal flag.
constexpr uint16_t kMinLengthWithLiterals = 3;
constexpr uint16_t kMinLengthWithoutLiterals = 2;
// Distances carry this many raw low bits ahead of their coded part: 7 with the 8K dictionary, 6
// with 4K.
constexpr unsigned kLowDistanceBits8K = 7;
constexpr unsigned kLowDistanceBits4K = 6;

// Base tables handed to BuildTables: length symbol i stands for 3+i or 2+i, and distance symbol i
// for 1 + (i << low bits), so with 8K symbol 2 covers 257..384 once the low bits are added. Only
// length symbol 63 has extra bits.
struct ImplodeTables {
  std::array<uint16_t, kLengthSymbols> lengthExtra{};
  std::array<uint16_t, kLengthSymbols> lengthBaseWithLiterals{};
  std::array<uint16_t, kLengthSymbols> lengthBaseWithoutLiterals{};
  std::array<uint16_t, kDistanceSymbols> distanceBase8K{};
  std::array<uint16_t, kDistanceSymbols> distanceBase4K{};
  std::array<uint16_t, kDistanceSymbols> noExtra{};

  ImplodeTables() {
    for (unsigned i = 0; i < kLengthSymbols; ++i) {
      lengthBaseWithLiterals[i] = static_cast<uint16_t>(kMinLengthWithLiterals + i);
      lengthBaseWithoutLiterals[i] = static_cast<uint16_t>(kMinLengthWithoutLiterals + i);
      distanceBase8K[i] = static_cast<uint16_t>(1 + (i << kLowDistanceBits8K));
      distanceBase4K[i] = static_cast<uint16_t>(1 + (i << kLowDistanceBits4K));
    }
    lengthExtra[kLengthSymbols - 1] = kLongLengthExtra;
  }
};

// Built once on first call as a function-local static and shared by every member.
const ImplodeTables& Tables() {
  static const ImplodeTables tables;
  return tables;
}

class Exploder {
 public:
  explicit Exploder(ExtractStage& stage) : stage_(stage), bits_(stage), window_(stage) {}

  void Run() {
    const MemberFacts& facts = stage_.facts();
    // Flag bit 1 picks the 8K dictionary, flag bit 2 a coded literal alphabet.
    const bool dictionary8K = (facts.flags & kFlagBit1) != 0;
    const bool literalTree = (facts.flags & kFlagBit2) != 0;
    const ImplodeTables& t = Tables();
    unsigned lw = kLiteralWidth;
    unsigned nw = kLengthWidth;
    // Before any code is read, the budget is the compressed size set by BeginMember, so a member
    // of more than 200000 compressed bytes gets an 8-bit distance root table instead of a 7-bit
    // one.
    unsigned dw = stage_.budget() > kWideDistanceBudget ? kDistanceWidthLarge : kDistanceWidthSmall;

    // Codes are read in the order literal (only when flagged), length, distance; a failing
    // ReadCode has already released all three tables, so Run returns without delivering anything.
    if (literalTree && !ReadCode(kLiteralSymbols, kLiteralSymbols, nullptr, nullptr, literals_, lw)) return;
    if (!ReadCode(kLengthSymbols, 0,
                  literalTree ? t.lengthBaseWithLiterals.data() : t.lengthBaseWithoutLiterals.data(),
                  t.lengthExtra.data(), lengths_, nw))
      return;
    if (!ReadCode(kDistanceSymbols, 0, dictionary8K ? t.distanceBase8K.data() : t.distanceBase4K.data(),
                  t.noExtra.data(), distances_, dw))
      return;

    const unsigned lowBits = dictionary8K ? kLowDistanceBits8K : kLowDistanceBits4K;
    bool invalid = false;
    try {
      uint32_t left = facts.uncompressedSize;
      // left counts plain bytes still due; a set flag bit starts a literal, a clear one a match.
      while (left > 0) {
        if (bits_.Get(1) != 0) {
          uint8_t byte;
          if (literalTree) {
            const HuffEntry* e = bits_.Decode<true>(literals_, lw);
            if (e == nullptr) {
              invalid = true;
              break;
            }
            byte = static_cast<uint8_t>(e->value);
          } else {
            byte = static_cast<uint8_t>(bits_.Get(8));
          }
          --left;
          window_.Put(byte);
          continue;
        }
        // The raw low distance bits come before the distance code, and the length code follows it.
        const uint32_t low = bits_.Get(lowBits);
        const HuffEntry* d = bits_.Decode<true>(distances_, dw);
        if (d == nullptr) {
          invalid = true;
          break;
        }
        // Example with 8K: low bits 5 and distance symbol 2 (base 257) give distance 262.
        const uint32_t distance = low + d->value;
        const HuffEntry* n = bits_.Decode<true>(lengths_, nw);
        if (n == nullptr) {
          invalid = true;
          break;
        }
        uint32_t length = n->value;
        // Only an entry whose op is 8, the extra count given to symbol 63, reads 8 more bits; with
        // literals that symbol reaches 66 + 255 = 321.
        if (n->op == kLongLengthExtra) length += bits_.Get(kLongLengthExtra);
        // A match longer than what is left sets left to zero instead of wrapping the unsigned
        // count; the whole match is still copied.
        left = length >= left ? 0 : left - length;
        window_.Copy(distance, length);
      }
    } catch (const InputExhausted&) {
      invalid = true;
    }
    // Invalid data skips the window's final Deliver, but the tables are still released and the
    // stage's output buffer still flushed.
    if (!invalid) window_.Deliver();
    FreeHuffmanTables(literals_);
    FreeHuffmanTables(lengths_);
    FreeHuffmanTables(distances_);
    stage_.FlushOutputWindow();
  }

 private:
  // Reads a code's bit lengths as (count, length) nibble pairs and builds its
  // tables; false (tables released) on a bad list or a bad code.
  bool ReadCode(unsigned n, unsigned s, const uint16_t* bases, const uint16_t* extras, HuffmanTables& table,
                unsigned& width) {
    // Sized for the largest alphabet, 256 literals; shorter codes use only the first n entries.
    std::array<uint16_t, kLiteralSymbols> lengths{};
    if (!ReadImplodeLengths(n, lengths.data()) ||
        stage_.BuildTables(lengths.data(), n, s, bases, extras, table, width) != kBuildComplete) {
      FreeHuffmanTables(literals_);
      FreeHuffmanTables(lengths_);
      FreeHuffmanTables(distances_);
      return false;
    }
    return true;
  }

  bool ReadImplodeLengths(unsigned n, uint16_t* lengths) {
    uint8_t byte;
    if (!stage_.ReadInputByte(byte)) return false;
    // The first byte is the number of pairs minus one; each following byte has the bit length
    // minus one in its low nibble and the repeat count minus one in its high nibble, so 0x23 means
    // three symbols of length 4.
    const unsigned pairs = byte + 1u;
    unsigned k = 0;
    for (unsigned p = 0; p < pairs; ++p) {
      if (!stage_.ReadInputByte(byte)) return false;
      const uint16_t len = static_cast<uint16_t>((byte & 0x0F) + 1);
      const unsigned count = (byte >> 4) + 1u;
      // A list that would run past n, or ends short of it, is rejected.
      if (k + count > n) return false;
      for (unsigned i = 0; i < count; ++i) lengths[k++] = len;
    }
    return k == n;
  }

  ExtractStage& stage_;
  HuffmanBitReader bits_;
  OutputWindow<kWindowSize> window_;
  HuffmanTables literals_;
  HuffmanTables lengths_;
  HuffmanTables distances_;
};

}  // namespace

void ExtractStage::Explode() {
  Exploder exploder(*this);
  exploder.Run();
}

}  // namespace datamend::codec
