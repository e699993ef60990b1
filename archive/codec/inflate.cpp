// Deflate decoding (RFC 1951) into the 32768-byte sliding window.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "codec/codec_errors.h"
#include "codec/extract_stage.h"
#include "codec/huffman_bit_reader.h"

namespace datamend::codec {

namespace {

constexpr uint32_t kWindowSize = 32768;
// Plain bytes go to the destination in blocks of this size.
constexpr uint32_t kDelivery = ExtractionBuffers::kChunkBytes;
static_assert(kDelivery == kWindowSize, "a full window is one delivery");
// The longest match: how far a copy may run past a delivery boundary in
// lent output before the block goes out.
constexpr uint32_t kMaxMatch = 258;
// Lent output reaches a whole delivery block past the current one, so that
// a stored block's bytes go to the destination in one piece.
constexpr uint32_t kLentRoom = 2 * kDelivery + kMaxMatch;
constexpr unsigned kLiteralLengthSymbols = 288;  // 286 and 287 take part in fixed codes only
constexpr unsigned kMaxLiteralLengthCodes = 286;
constexpr unsigned kMaxDistanceCodes = 30;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kSimpleLiteralSymbols = 257;  // literals and end of block

// Root lookup widths: long enough for the common codes, short enough to
// build quickly for every block.
constexpr unsigned kLiteralWidth = 9;
constexpr unsigned kDistanceWidth = 6;
constexpr unsigned kCodeLengthWidth = 7;
constexpr unsigned kFixedLiteralWidth = 7;
constexpr unsigned kFixedDistanceWidth = 5;

// The fixed literal/length code: 8 bits for 0-143, 9 for 144-255, 7 for
// 256-279, 8 for 280-287; every fixed distance code has 5 bits.
constexpr unsigned kFixedNineBitStart = 144;
constexpr unsigned kFixedSevenBitStart = 256;
constexpr unsigned kFixedEightBitStart = 280;
constexpr uint16_t kFixedDistanceLength = 5;
// A stored block that follows a stored block starts on a byte boundary: one
// byte holds its 3 header bits, then LEN and NLEN take 2 bytes each.
constexpr uint32_t kStoredHeaderBytes = 5;
// A dynamic header sends at least 4 code-length code lengths.
constexpr unsigned kMinCodeLengthCodes = 4;

constexpr std::array<uint16_t, 31> kLengthBase = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                                  17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                                  99, 115, 131, 163, 195, 227, 258, 0,  0};
// 99 marks the symbols 286 and 287, which no stream may use.
constexpr std::array<uint16_t, 31> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint16_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

enum BlockResult : int { kBlockOk = 0, kBlockInvalid = 1, kBlockBadType = 2 };

// The plain bytes go either into the 32768-byte window, which is delivered
// each time it fills and then wraps, or, when the destination lends its own
// storage, straight into the destination: there the member's bytes lie one
// after another from offset 0, matches read them in place, and every
// 32768 bytes are delivered as a block. Both deliver the same blocks.
class Inflater {
 public:
  explicit Inflater(ExtractStage& stage) : stage_(stage), bits_(stage) {
    if (uint8_t* room = stage_.LendRoom(kLentRoom)) {
      lent_ = true;
      out_ = room;
    } else {
      out_ = stage.buffers().window();
    }
  }

  void Run() {
    try {
      for (;;) {
        const bool last = bits_.Get(1) != 0;
        const unsigned type = bits_.Get(2);
        if (InflateBlock(type) != kBlockOk) return;
        if (last) break;
      }
    } catch (const InputExhausted&) {
      return;
    }
    if (lent_) {
      if (w_ != committed_) stage_.DeliverLent(w_ - committed_);
      return;
    }
    stage_.CopyWindowToOutput(w_);
    stage_.FlushOutputWindow();
  }

 private:
  int InflateBlock(unsigned type) {
    if (type == 3) return kBlockBadType;
    int result;
    try {
      result = type == 0 ? InflateStored() : type == 1 ? InflateFixed() : InflateDynamic();
    } catch (const UserCanceled&) {
      ReleaseTables();
      throw;
    } catch (const InputExhausted&) {
      result = kBlockInvalid;
    } catch (const std::exception&) {
      result = kBlockInvalid;
    }
    ReleaseTables();
    return result;
  }

  void ReleaseTables() {
    FreeHuffmanTables(literals_);
    FreeHuffmanTables(distances_);
  }

  void Put(uint8_t byte) {
    out_[w_++] = byte;
    if (w_ == end_) BlockFull();
  }

  // A delivery block is complete (in lent output a match may have run up
  // to kMaxMatch - 1 bytes past it, and a stored block further still).
  void BlockFull() {
    if (!lent_) {
      stage_.CopyWindowToOutput(kWindowSize);
      w_ = 0;
      wrapped_ = true;
      return;
    }
    stage_.DeliverLent(kDelivery);
    committed_ += kDelivery;
    end_ += kDelivery;
    // The room lent again may lie elsewhere; the bytes past the block come
    // along with it.
    uint8_t* room = stage_.LendRoom(kLentRoom);
    if (room == nullptr) throw CantWriteUCF();
    out_ = room - committed_;
  }

  int InflateStored() {
    bits_.Drop(bits_.count() & 7);
    const uint32_t len = bits_.Get(16);
    const uint32_t nlen = bits_.Get(16);
    if (len != (~nlen & 0xFFFF)) return kBlockInvalid;
    // A large block's bytes not yet buffered are read straight into the
    // window, also the few at its end or before the window wraps: a refill
    // there would pull the next block through the input buffer.
    const bool large = len >= ExtractStage::kDirectReadMinimum;
    const uint32_t directMinimum = large ? 1 : ExtractStage::kDirectReadMinimum;
    uint32_t left = len;
    while (left != 0) {
      const uint32_t room = std::min(left, (lent_ ? committed_ + kLentRoom : end_) - w_);
      const uint32_t got = bits_.TakeBytes(out_ + w_, room, directMinimum);
      w_ += got;
      left -= got;
      while (w_ >= end_) BlockFull();
      if (got < room) break;
    }
    // Only a cut-short member gets here with bytes left.
    while (left-- != 0) Put(static_cast<uint8_t>(bits_.Get(8)));
    // Incompressible data come as a run of large stored blocks; reading only
    // the next header keeps the following payload out of the input buffer.
    if (large && bits_.count() == 0 && bits_.state.avail == 0 && stage_.InputDrained())
      stage_.CapNextRefill(kStoredHeaderBytes);
    return kBlockOk;
  }

  int InflateFixed() {
    std::array<uint16_t, kLiteralLengthSymbols> lengths{};
    std::fill(lengths.begin(), lengths.begin() + kFixedNineBitStart, 8);
    std::fill(lengths.begin() + kFixedNineBitStart, lengths.begin() + kFixedSevenBitStart, 9);
    std::fill(lengths.begin() + kFixedSevenBitStart, lengths.begin() + kFixedEightBitStart, 7);
    std::fill(lengths.begin() + kFixedEightBitStart, lengths.end(), 8);
    unsigned lw = kFixedLiteralWidth;
    int r = stage_.BuildTables(lengths.data(), kLiteralLengthSymbols, kSimpleLiteralSymbols,
                               kLengthBase.data(), kLengthExtra.data(), literals_, lw);
    if (r != kBuildComplete) return r;
    // The fixed distance code leaves two codes unused; they decode as invalid.
    std::fill(lengths.begin(), lengths.begin() + kMaxDistanceCodes, kFixedDistanceLength);
    unsigned dw = kFixedDistanceWidth;
    r = stage_.BuildTables(lengths.data(), kMaxDistanceCodes, 0, kDistanceBase.data(), kDistanceExtra.data(),
                           distances_, dw);
    if (r > kBuildIncomplete) return r;
    return InflateCodes(lw, dw) == 0 ? kBlockOk : kBlockInvalid;
  }

  int InflateDynamic() {
    const unsigned nl = kSimpleLiteralSymbols + bits_.Get(5);
    const unsigned nd = 1 + bits_.Get(5);
    const unsigned nc = kMinCodeLengthCodes + bits_.Get(4);
    if (nl > kMaxLiteralLengthCodes || nd > kMaxDistanceCodes) return kBlockInvalid;

    std::array<uint16_t, kMaxLiteralLengthCodes + kMaxDistanceCodes> lengths{};
    for (unsigned i = 0; i < nc; ++i) lengths[kCodeLengthOrder[i]] = static_cast<uint16_t>(bits_.Get(3));
    unsigned cw = kCodeLengthWidth;
    int r = stage_.BuildTables(lengths.data(), kCodeLengthSymbols, kCodeLengthSymbols, nullptr, nullptr,
                               literals_, cw);
    if (r != kBuildComplete) return r;
    if (literals_.empty()) return kBlockInvalid;

    const unsigned n = nl + nd;
    unsigned i = 0;
    uint16_t previous = 0;
    std::array<uint16_t, kMaxLiteralLengthCodes + kMaxDistanceCodes> codeLengths{};
    while (i < n) {
      const HuffEntry* e = bits_.Decode(literals_, cw);
      if (e == nullptr) return kBlockInvalid;
      const unsigned sym = e->value;
      unsigned repeat;
      uint16_t value;
      if (sym < 16) {
        codeLengths[i++] = previous = static_cast<uint16_t>(sym);
        continue;
      } else if (sym == 16) {
        repeat = 3 + bits_.Get(2);
        value = previous;
      } else if (sym == 17) {
        repeat = 3 + bits_.Get(3);
        value = previous = 0;
      } else {
        repeat = 11 + bits_.Get(7);
        value = previous = 0;
      }
      if (i + repeat > n) return kBlockInvalid;
      while (repeat-- != 0) codeLengths[i++] = value;
    }
    FreeHuffmanTables(literals_);

    unsigned lw = kLiteralWidth;
    r = stage_.BuildTables(codeLengths.data(), nl, kSimpleLiteralSymbols, kLengthBase.data(),
                           kLengthExtra.data(), literals_, lw);
    if (r != kBuildComplete) return r;
    unsigned dw = kDistanceWidth;
    r = stage_.BuildTables(codeLengths.data() + nl, nd, 0, kDistanceBase.data(), kDistanceExtra.data(),
                           distances_, dw);
    if (r != kBuildComplete) return r;
    return InflateCodes(lw, dw) == 0 ? kBlockOk : kBlockInvalid;
  }

  // The hot loop keeps the bit reader's state and the window position in
  // locals: stores into the window could otherwise alias them.
  int InflateCodes(unsigned lw, unsigned dw) {
    if (literals_.empty()) return kBlockInvalid;
    const HuffEntry* const lroot = literals_.entries.data();
    const HuffEntry* const droot = distances_.entries.data();
    const uint32_t lmask = (1u << lw) - 1;
    const uint32_t dmask = (1u << dw) - 1;
    HuffmanBitReader::State s = bits_.state;
    uint32_t w = w_;
    uint32_t end = end_;
    uint8_t* win = out_;
    // Window offsets wrap; lent offsets run on.
    const uint32_t mask = lent_ ? ~0u : kWindowSize - 1;

    auto need = [&](unsigned n) {
      while (s.count < n) {
        if (s.avail == 0) {
          bits_.state = s;
          bits_.MoreInput();
          s = bits_.state;
          continue;
        }
        s.bits |= static_cast<uint32_t>(*s.ptr++) << s.count;
        --s.avail;
        s.count += 8;
      }
    };
    auto drop = [&](unsigned n) {
      s.bits >>= n;
      s.count -= n;
    };
    // Decodes through the sub-tables; nullptr for an invalid code.
    auto decode = [&](const HuffEntry* root, const HuffEntry* e) -> const HuffEntry* {
      while (e->op > kOpSubTableBase) {
        if (e->op == kOpInvalid) return nullptr;
        drop(e->bits);
        const unsigned j = e->op - kOpSubTableBase;
        need(j);
        e = root + e->value + (s.bits & ((1u << j) - 1));
      }
      drop(e->bits);
      return e;
    };
    auto finish = [&](int result) {
      bits_.state = s;
      w_ = w;
      return result;
    };

    try {
      for (;;) {
        need(lw);
        const HuffEntry* e = decode(lroot, lroot + (s.bits & lmask));
        if (e == nullptr) return finish(kBlockInvalid);
        if (e->op == kOpLiteral) {
          win[w++] = static_cast<uint8_t>(e->value);
          if (w == end) {
            w_ = w;
            BlockFull();
            w = w_;
            end = end_;
            win = out_;
          }
          continue;
        }
        if (e->op == kOpEndOfBlock) return finish(kBlockOk);
        need(e->op);
        const uint32_t length = e->value + (s.bits & ((1u << e->op) - 1));
        drop(e->op);
        if (droot == nullptr) return finish(kBlockInvalid);
        need(dw);
        const HuffEntry* d = decode(droot, droot + (s.bits & dmask));
        if (d == nullptr) return finish(kBlockInvalid);
        need(d->op);
        const uint32_t distance = d->value + (s.bits & ((1u << d->op) - 1));
        drop(d->op);
        // A distance before the member's first byte would copy whatever an
        // earlier member left in the window; such data are invalid.
        if (!wrapped_ && distance > w) return finish(kBlockInvalid);
        const uint32_t from = (w - distance) & mask;
        if (w + length < end && from + length <= w) {
          // Common case: no wrap, no overlap.
          std::memcpy(win + w, win + from, length);
          w += length;
        } else if (w + length < end && from < w) {
          // Overlapping run: each byte may be one this copy has just written.
          uint8_t* dst = win + w;
          const uint8_t* src = win + from;
          for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
          w += length;
        } else {
          w_ = w;
          Copy(distance, length);
          w = w_;
          end = end_;
          win = out_;
        }
      }
    } catch (...) {
      bits_.state = s;
      w_ = w;
      throw;
    }
  }

  // A match that crosses the end of a delivery block or wraps the window.
  void Copy(uint32_t distance, uint32_t length) {
    if (lent_) {
      // The room reaches past the block's end by more than a match, so the
      // match fits whole.
      uint8_t* dst = out_ + w_;
      const uint8_t* src = dst - distance;
      if (distance >= length) {
        std::memcpy(dst, src, length);
      } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
      }
      w_ += length;
      if (w_ >= end_) BlockFull();
      return;
    }
    uint32_t d = (w_ - distance) & (kWindowSize - 1);
    while (length != 0) {
      uint32_t piece = kWindowSize - std::max(d, w_);
      if (piece > length) piece = length;
      length -= piece;
      if (w_ > d && w_ - d < piece) {
        // Overlapping: each byte may be one this copy has just written.
        uint8_t* dst = out_ + w_;
        const uint8_t* src = out_ + d;
        for (uint32_t i = 0; i < piece; ++i) dst[i] = src[i];
      } else {
        std::memmove(out_ + w_, out_ + d, piece);
      }
      w_ += piece;
      d = (d + piece) & (kWindowSize - 1);
      if (w_ == kWindowSize) BlockFull();
    }
  }

  ExtractStage& stage_;
  HuffmanBitReader bits_;
  bool lent_ = false;
  // The window, or the member's first byte in lent output.
  uint8_t* out_;
  uint32_t w_ = 0;
  // Where the current delivery block ends.
  uint32_t end_ = kDelivery;
  uint32_t committed_ = 0;  // lent output delivered
  // Once the window wrapped every distance reaches this member's bytes;
  // lent output never wraps, so there a distance must stay within w_.
  bool wrapped_ = false;
  HuffmanTables literals_;
  HuffmanTables distances_;
};

}  // namespace

void ExtractStage::Inflate() {
  Inflater inflater(*this);
  inflater.Run();
}

}  // namespace datamend::codec
