// Deflate compressor (RFC 1951) of the archive writer: hash-chain matching
// over a 64K window, greedy at levels 1-3 and lazy at 4-9, and per block the
// cheapest of stored, fixed-code and dynamic-code coding.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "codec/compressor_buffers.h"
#include "codec/deflate_io.h"
#include "codec/deflate_static_tables.h"
#include "codec/member_facts.h"

namespace datamend::codec {

class Deflater {
 public:
  // `tables` belong to the archive object and are built on first use.
  Deflater(CompressorBuffers& buffers, DeflateStaticTables& tables) : buf_(buffers), static_(tables) {}

  // Compresses the entry's whole source at `level` (1..9) and returns its
  // compressed size. Sets the level's flag bits and the text/binary
  // attribute of `entry`, and its method to stored when the data were
  // written unchanged. Exceptions of `io` pass through.
  uint32_t DeflateLazy(int level, MemberFacts& entry, DeflateIo& io);

 private:
  // Tree of one alphabet: frequencies (with room for the heap's inner
  // nodes), lengths, codes, parents.
  struct DynamicTree {
    static constexpr unsigned kHeapSize = 2 * kLiteralLengthCodes + 1;
    std::array<uint16_t, kHeapSize> freq{};
    std::array<uint16_t, kHeapSize> len{};
    std::array<uint16_t, kHeapSize> code{};
    std::array<uint16_t, kHeapSize> dad{};
  };
  struct TreeDesc {
    DynamicTree* tree;
    const TreeNode* staticTree;  // for the fixed-code size; none for bit lengths
    const uint8_t* extraBits;
    unsigned extraBase;
    unsigned elems;
    unsigned maxLength;
    int maxCode = -1;
  };

  // Matcher.
  void InitMatcher(int level);
  void FillWindow();
  void InsertString(unsigned pos, unsigned& candidate);
  unsigned LongestMatch(unsigned candidate);
  uint32_t DeflateFast();
  uint32_t DeflateLazyLoop();
  uint32_t FlushBlockAtPosition(bool end);

  // Trees and block output.
  void InitBlock();
  // Tallies a literal (distance 0) or a match; true when the block is to
  // be flushed now.
  bool TallyMatch(unsigned distance, unsigned lc) {
    literals_[items_++] = static_cast<uint8_t>(lc);
    if (distance == 0) {
      ++dynLiteral_.freq[lc];
    } else {
      TallyDistance(distance - 1, lc);
    }
    flagBit_ = static_cast<uint8_t>(flagBit_ << 1);
    if ((items_ & 7) == 0) {
      flags_[flagBytes_++] = flagByte_;
      flagByte_ = 0;
      flagBit_ = 1;
    }
    if (level_ > kLastLevelWithoutEarlyFlush && (items_ % kEarlyFlushInterval) == 0 && EarlyFlushWanted())
      return true;
    return items_ == kLiteralBufferItems - 1 || matches_ == kDistanceBufferItems;
  }
  void TallyDistance(unsigned distanceMinus1, unsigned lc);
  bool EarlyFlushWanted() const;
  uint32_t FlushBlock(const uint8_t* data, uint32_t storedLength, bool end);
  void SetFileType();
  void BuildTree(TreeDesc& desc);
  void PqDownHeap(DynamicTree& tree, int k);
  void GenBitLengths(TreeDesc& desc);
  void GenCodes(DynamicTree& tree, int maxCode);
  void ScanTree(DynamicTree& tree, int maxCode);
  void SendTree(DynamicTree& tree, int maxCode);
  int BuildBitLengthTree();
  void SendAllTrees(int lcodes, int dcodes, int blcodes);
  void CompressBlock(const uint16_t* lcode, const uint16_t* llen, const uint16_t* dcode,
                     const uint16_t* dlen);

  // Bit and byte output.
  void SendBits(uint32_t value, unsigned length) {
    bitBuffer_ |= static_cast<uint64_t>(value) << bitCount_;
    bitCount_ += length;
    if (bitCount_ >= 32) {
      PutBytes(static_cast<uint32_t>(bitBuffer_), 4);
      bitBuffer_ >>= 32;
      bitCount_ -= 32;
    }
  }
  void PutBytes(uint32_t value, unsigned n) {
    if (outFill_ + n > kOutputBufferBytes) HandOver();
    for (unsigned i = 0; i < n; ++i) out_[outFill_++] = static_cast<uint8_t>(value >> (8 * i));
  }
  void WindupBits();
  void HandOver();
  void WriteStoredBlock(const uint8_t* data, uint32_t length, bool header);
  void Trace(bool ok, const char* text) {
    if (!ok) io_->TraceMessage(text);
  }

  static constexpr unsigned kLiteralBufferItems = CompressorBuffers::kLiteralBufferBytes;
  static constexpr unsigned kDistanceBufferItems = CompressorBuffers::kDistanceBufferEntries;
  // Levels above this end a block early when it compresses poorly.
  static constexpr int kLastLevelWithoutEarlyFlush = 2;
  // Every this many items the early-flush estimate is made.
  static constexpr unsigned kEarlyFlushInterval = 4096;
  // Compressed bytes are gathered before each call of the output routine.
  static constexpr unsigned kOutputBufferBytes = 1024;

  CompressorBuffers& buf_;
  DeflateStaticTables& static_;
  DeflateIo* io_ = nullptr;
  // The work blocks as raw pointers for the hot loops.
  uint8_t* window_ = nullptr;
  uint16_t* previous_ = nullptr;
  uint16_t* heads_ = nullptr;
  uint8_t* literals_ = nullptr;
  uint16_t* distances_ = nullptr;
  uint8_t* flags_ = nullptr;
  MemberFacts* entry_ = nullptr;

  // Level parameters.
  unsigned goodLength_ = 0;
  unsigned maxLazy_ = 0;
  unsigned niceLength_ = 0;
  unsigned maxChain_ = 0;
  int level_ = 0;

  // Matcher state.
  unsigned strStart_ = 0;
  int32_t blockStart_ = 0;
  unsigned lookahead_ = 0;
  unsigned matchStart_ = 0;
  unsigned prevLength_ = 0;
  unsigned insH_ = 0;
  bool eofile_ = false;

  // Block state.
  DynamicTree dynLiteral_;
  DynamicTree dynDistance_;
  DynamicTree bitLength_;
  TreeDesc literalDesc_{};
  TreeDesc distanceDesc_{};
  TreeDesc bitLengthDesc_{};
  std::array<uint16_t, kMaxBits + 1> blCount_{};
  std::array<int, DynamicTree::kHeapSize> heap_{};
  int heapLen_ = 0;
  int heapMax_ = 0;
  std::array<uint8_t, DynamicTree::kHeapSize> depth_{};
  int64_t optLen_ = 0;
  int64_t staticLen_ = 0;
  uint64_t compressedLen_ = 0;
  unsigned items_ = 0;
  unsigned matches_ = 0;
  unsigned flagBytes_ = 0;
  uint8_t flagByte_ = 0;
  uint8_t flagBit_ = 1;

  // Output.
  uint64_t bitBuffer_ = 0;
  unsigned bitCount_ = 0;
  std::array<uint8_t, kOutputBufferBytes> out_{};
  std::vector<uint8_t> storedCopy_;  // stored data as handed to the output routine
  unsigned outFill_ = 0;
};

}  // namespace datamend::codec
