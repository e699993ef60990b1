// Block coding of the compressor: symbol tallies, Huffman trees, the choice
// between stored, fixed and dynamic blocks, and the bit output.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/deflater.h"

namespace datamend::codec {

namespace {

constexpr unsigned kStoredBlock = 0;
constexpr unsigned kFixedBlock = 1;
constexpr unsigned kDynamicBlock = 2;
constexpr unsigned kRep3To6 = 16;         // repeat previous length 3-6 times, 2 bits
constexpr unsigned kRepZero3To10 = 17;    // 3-10 zero lengths, 3 bits
constexpr unsigned kRepZero11To138 = 18;  // 11-138 zero lengths, 7 bits
// The heap is 1-based, with its smallest element at index 1.
constexpr unsigned kHeapSmallest = 1;
// The window's first bytes are wiped after each entry, so no plain data of
// one entry stays behind for the next.
constexpr size_t kWipedWindowBytes = 65535;

// How long a run of one code length may grow before it is sent, and how long
// it must be to go out as a repeat code rather than length by length.
struct RunLimits {
  int maxCount;
  int minCount;
};

// The limits for the run that follows a length of curLen when the next
// length is nextLen (curLen -1: nothing came before).
RunLimits RunLimitsAfter(int curLen, int nextLen) {
  // Returns the maximum and minimum run for a repeat code. Example: seven 5s after a different
  // length get {7, 4}, so they go out as one 5 followed by code 16 for six repeats.
  if (nextLen == 0) return {138, 3};     // zero runs: up to code 18's limit
  if (curLen == nextLen) return {6, 3};  // code 16 repeats the previous length
  return {7, 4};                         // the length itself, then code 16
}

}  // namespace

// Clears the per-block frequencies and size estimates. The end-of-block symbol is counted once
// because every block ends with it.
void Deflater::InitBlock() {
  for (unsigned n = 0; n < kLiteralLengthCodes; ++n) dynLiteral_.freq[n] = 0;
  for (unsigned n = 0; n < kDistanceCodes; ++n) dynDistance_.freq[n] = 0;
  for (unsigned n = 0; n < kBitLengthCodes; ++n) bitLength_.freq[n] = 0;
  dynLiteral_.freq[kEndOfBlock] = 1;
  optLen_ = 0;
  staticLen_ = 0;
  items_ = 0;
  matches_ = 0;
  flagBytes_ = 0;
  flagByte_ = 0;
  // The first item uses bit 0 of the flag byte, and CompressBlock reads the flags low bit first.
  flagBit_ = 1;
}

// lc is the match length minus 3. The length code's frequency is counted at 257 plus its code. The
// distance is kept for CompressBlock, and the current item's flag bit marks it as a match.
void Deflater::TallyDistance(unsigned distance, unsigned lc) {
  Trace(distance < 32768 && lc <= 255, "ct_tally: bad match");
  ++dynLiteral_.freq[static_.lengthCode[lc] + kLiterals + 1];
  ++dynDistance_.freq[static_.DistanceCode(distance)];
  distances_[matches_++] = static_cast<uint16_t>(distance);
  flagByte_ |= flagBit_;
}

// Estimate: 8 bits per item, plus 5 bits and the extra bits for each distance code occurrence,
// converted to bytes. For example, 1000 items with 100 matches is worth flushing if those bytes
// come to less than half of the block's input bytes.
bool Deflater::EarlyFlushWanted() const {
  // Estimate the block's compressed size; a block of mostly literals that
  // already halves its input is worth ending here.
  uint64_t outLength = static_cast<uint64_t>(items_) * 8;
  const int64_t inLength = static_cast<int64_t>(strStart_) - blockStart_;
  for (unsigned dcode = 0; dcode < kDistanceCodes; ++dcode)
    outLength += static_cast<uint64_t>(dynDistance_.freq[dcode]) * (5 + kExtraDistanceBits[dcode]);
  outLength >>= 3;
  return matches_ < items_ / 2 && static_cast<int64_t>(outLength) < inLength / 2;
}

// Counts the literal bytes 0-6 and 128-255 as binary and 7-127 as text. The entry is binary when
// binary exceeds a quarter of text. For example, 100 text and 30 binary gives 30 > 25, so binary.
void Deflater::SetFileType() {
  uint64_t binary = 0;
  uint64_t text = 0;
  unsigned n = 0;
  for (; n < 7; ++n) binary += dynLiteral_.freq[n];
  for (; n < 128; ++n) text += dynLiteral_.freq[n];
  for (; n < kLiterals; ++n) binary += dynLiteral_.freq[n];
  entry_->internalAttributes = binary > (text >> 2) ? kAttrBinary : kAttrText;
}

// Sifts heap_[k] down. Among equal frequencies the node of smaller depth counts as smaller, which
// keeps the tree shallow.
void Deflater::PqDownHeap(DynamicTree& tree, int k) {
  const int v = heap_[k];
  int j = k << 1;
  auto smaller = [&](int n, int m) {
    return tree.freq[n] < tree.freq[m] || (tree.freq[n] == tree.freq[m] && depth_[n] <= depth_[m]);
  };
  while (j <= heapLen_) {
    if (j < heapLen_ && smaller(heap_[j + 1], heap_[j])) ++j;
    if (smaller(v, heap_[j])) break;
    heap_[k] = heap_[j];
    k = j;
    j <<= 1;
  }
  heap_[k] = v;
}

// Huffman construction. The used symbols go into a min-heap, and the two smallest are merged into
// new internal nodes numbered from elems upward. The removed nodes are stacked downward from the
// top end of heap_ (heapMax_), so internal nodes sit above their children. GenBitLengths relies on
// that order.
void Deflater::BuildTree(TreeDesc& desc) {
  DynamicTree& tree = *desc.tree;
  const int elems = static_cast<int>(desc.elems);
  int maxCode = -1;
  heapLen_ = 0;
  heapMax_ = DynamicTree::kHeapSize;
  for (int n = 0; n < elems; ++n) {
    if (tree.freq[n] != 0) {
      heap_[++heapLen_] = maxCode = n;
      depth_[n] = 0;
    } else {
      tree.len[n] = 0;
    }
  }
  // The format needs at least two codes; force symbols in with frequency 1.
  while (heapLen_ < 2) {
    // Unused symbols are forced in while fewer than two are present. With maxCode below 2 the next
    // number is used, otherwise 0. For example, if only symbol 5 was used, symbol 0 is added; if
    // none was, symbols 0 and 1 are.
    const int node = heap_[++heapLen_] = (maxCode < 2 ? ++maxCode : 0);
    tree.freq[node] = 1;
    depth_[node] = 0;
    // The invented occurrences are taken back out of both size estimates.
    --optLen_;
    if (desc.staticTree != nullptr) staticLen_ -= desc.staticTree[node].len;
  }
  desc.maxCode = maxCode;

  // Heapify: sift down every parent, from the last one up to the root.
  for (int n = heapLen_ / 2; n >= 1; --n) PqDownHeap(tree, n);

  int node = elems;
  do {
    const int n = heap_[kHeapSmallest];
    heap_[kHeapSmallest] = heap_[heapLen_--];
    PqDownHeap(tree, kHeapSmallest);
    const int m = heap_[kHeapSmallest];
    heap_[--heapMax_] = n;
    heap_[--heapMax_] = m;
    tree.freq[node] = static_cast<uint16_t>(tree.freq[n] + tree.freq[m]);
    depth_[node] = static_cast<uint8_t>(std::max(depth_[n], depth_[m]) + 1);
    tree.dad[n] = tree.dad[m] = static_cast<uint16_t>(node);
    heap_[kHeapSmallest] = node++;
    PqDownHeap(tree, kHeapSmallest);
  } while (heapLen_ >= 2);
  heap_[--heapMax_] = heap_[kHeapSmallest];

  GenBitLengths(desc);
  GenCodes(tree, maxCode);
}

// Walks the stacked nodes from the root down, giving each one its parent's length plus 1, capped
// at maxLength. The overflow count records how often the cap applied. Only leaves are counted in
// blCount_ and added to the optimal and fixed size estimates, each with its extra bits.
void Deflater::GenBitLengths(TreeDesc& desc) {
  DynamicTree& tree = *desc.tree;
  const int maxCode = desc.maxCode;
  const unsigned maxLength = desc.maxLength;
  int overflow = 0;
  blCount_.fill(0);

  tree.len[heap_[heapMax_]] = 0;  // the root
  int h;
  for (h = heapMax_ + 1; h < static_cast<int>(DynamicTree::kHeapSize); ++h) {
    const int n = heap_[h];
    unsigned bits = tree.len[tree.dad[n]] + 1u;
    if (bits > maxLength) {
      bits = maxLength;
      ++overflow;
    }
    tree.len[n] = static_cast<uint16_t>(bits);
    // Internal nodes are numbered from elems, above every leaf.
    if (n > maxCode) continue;  // not a leaf
    ++blCount_[bits];
    unsigned xbits = 0;
    if (n >= static_cast<int>(desc.extraBase)) xbits = desc.extraBits[n - desc.extraBase];
    const int64_t f = tree.freq[n];
    optLen_ += f * (bits + xbits);
    if (desc.staticTree != nullptr) staticLen_ += f * (desc.staticTree[n].len + xbits);
  }
  if (overflow == 0) return;

  // Move codes down from the overflowing lengths, two codes for each.
  do {
    // Each pass turns one leaf at the deepest usable length into an internal node with two
    // children one level deeper. It also drops one code from maxLength, which absorbs two
    // overflowed codes.
    unsigned bits = maxLength - 1;
    while (blCount_[bits] == 0) --bits;
    --blCount_[bits];
    blCount_[bits + 1] += 2;
    --blCount_[maxLength];
    overflow -= 2;
  } while (overflow > 0);

  // Deal the lengths out again, longest first, to the symbols in the order
  // they left the heap (lowest frequency first).
  h = DynamicTree::kHeapSize;
  // Longer lengths go to the nodes nearest the low end of the stack, which left the heap first and
  // so had the lowest frequencies. optLen_ is corrected for each leaf whose length changes.
  for (unsigned bits = maxLength; bits != 0; --bits) {
    unsigned n = blCount_[bits];
    while (n != 0) {
      const int m = heap_[--h];
      if (m > maxCode) continue;
      if (tree.len[m] != bits) {
        optLen_ += (static_cast<int64_t>(bits) - tree.len[m]) * tree.freq[m];
        tree.len[m] = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

// Assigns canonical codes from blCount_, stored bit-reversed. The trace checks that the lengths
// fill the code space exactly, with the last 15-bit code being all ones.
void Deflater::GenCodes(DynamicTree& tree, int maxCode) {
  std::array<uint16_t, kMaxBits + 1> nextCode{};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + blCount_[bits - 1]) << 1;
    nextCode[bits] = static_cast<uint16_t>(code);
  }
  Trace(code + blCount_[kMaxBits] - 1 == (1u << kMaxBits) - 1, "inconsistent bit counts-gencodes");
  for (int n = 0; n <= maxCode; ++n) {
    const unsigned len = tree.len[n];
    if (len == 0) continue;
    tree.code[n] = static_cast<uint16_t>(ReverseBits(nextCode[len]++, len));
  }
}

// Counts the bit-length symbols that SendTree will emit for this tree, using the same run rules,
// so the bit-length tree fits what is actually sent.
void Deflater::ScanTree(DynamicTree& tree, int maxCode) {
  int prevLen = -1;
  int nextLen = tree.len[0];
  int count = 0;
  RunLimits limits = RunLimitsAfter(prevLen, nextLen);
  // The guard length ends the last run at maxCode. The len array needs a slot past maxCode for it.
  tree.len[maxCode + 1] = 0xFFFF;  // guard
  for (int n = 0; n <= maxCode; ++n) {
    const int curLen = nextLen;
    nextLen = tree.len[n + 1];
    if (++count < limits.maxCount && curLen == nextLen) continue;
    if (count < limits.minCount) {
      // A run too short for a repeat code sends each length on its own.
      bitLength_.freq[curLen] = static_cast<uint16_t>(bitLength_.freq[curLen] + count);
    } else if (curLen != 0) {
      // A nonzero run whose length differs from the previous one sends the length once first, then
      // code 16 for the rest.
      if (curLen != prevLen) ++bitLength_.freq[curLen];
      ++bitLength_.freq[kRep3To6];
    } else if (count <= 10) {
      ++bitLength_.freq[kRepZero3To10];
    } else {
      ++bitLength_.freq[kRepZero11To138];
    }
    count = 0;
    prevLen = curLen;
    limits = RunLimitsAfter(curLen, nextLen);
  }
}

// Emits the code lengths of the tree up to maxCode, as runs, through the bit-length tree's codes.
void Deflater::SendTree(DynamicTree& tree, int maxCode) {
  int prevLen = -1;
  int nextLen = tree.len[0];
  int count = 0;
  RunLimits limits = RunLimitsAfter(prevLen, nextLen);
  auto sendCode = [&](unsigned c) { SendBits(bitLength_.code[c], bitLength_.len[c]); };
  for (int n = 0; n <= maxCode; ++n) {
    const int curLen = nextLen;
    nextLen = tree.len[n + 1];
    if (++count < limits.maxCount && curLen == nextLen) continue;
    if (count < limits.minCount) {
      do {
        sendCode(static_cast<unsigned>(curLen));
      } while (--count != 0);
    } else if (curLen != 0) {
      // Sending the first length here leaves 3 to 6 repeats. For example, a run of 7 leaves 6,
      // which is sent as the 2-bit value 3.
      if (curLen != prevLen) {
        sendCode(static_cast<unsigned>(curLen));
        --count;
      }
      Trace(count >= 3 && count <= 6, " 3_6? - send_tree");
      sendCode(kRep3To6);
      SendBits(static_cast<uint32_t>(count - 3), 2);
    } else if (count <= 10) {
      sendCode(kRepZero3To10);
      SendBits(static_cast<uint32_t>(count - 3), 3);
    } else {
      sendCode(kRepZero11To138);
      SendBits(static_cast<uint32_t>(count - 11), 7);
    }
    count = 0;
    prevLen = curLen;
    limits = RunLimitsAfter(curLen, nextLen);
  }
}

// Bit-length codes are sent in kBitLengthOrder, so zero lengths at the end of that order are
// dropped, but at least 4 are always sent. The estimate adds 3 bits per code sent plus the 5+5+4
// bits of the three counts.
int Deflater::BuildBitLengthTree() {
  ScanTree(dynLiteral_, literalDesc_.maxCode);
  ScanTree(dynDistance_, distanceDesc_.maxCode);
  BuildTree(bitLengthDesc_);
  int maxIndex;
  for (maxIndex = kBitLengthCodes - 1; maxIndex >= 3; --maxIndex) {
    if (bitLength_.len[kBitLengthOrder[maxIndex]] != 0) break;
  }
  optLen_ += 3 * (maxIndex + 1) + 5 + 5 + 4;
  return maxIndex;
}

// Writes the dynamic header: literal/length count minus 257, distance count minus 1, and
// bit-length count minus 4. Then come the bit-length code lengths in kBitLengthOrder, and both
// trees' lengths.
void Deflater::SendAllTrees(int lcodes, int dcodes, int blcodes) {
  Trace(lcodes >= 257 && dcodes >= 1 && blcodes >= 4, "not enough codes-send_all_trees");
  Trace(lcodes <= static_cast<int>(kLiteralLengthCodes) && dcodes <= static_cast<int>(kDistanceCodes) &&
            blcodes <= static_cast<int>(kBitLengthCodes),
        "too many codes-send_all_trees");
  SendBits(static_cast<uint32_t>(lcodes - 257), 5);
  SendBits(static_cast<uint32_t>(dcodes - 1), 5);
  SendBits(static_cast<uint32_t>(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; ++rank) SendBits(bitLength_.len[kBitLengthOrder[rank]], 3);
  SendTree(dynLiteral_, lcodes - 1);
  SendTree(dynDistance_, dcodes - 1);
}

// Replays the tallied items with the given code tables. Each item has one flag bit, eight to a
// byte. A match sends its length code and extra bits, then its distance code and extra bits. The
// block ends with the end-of-block code.
void Deflater::CompressBlock(const uint16_t* lcode, const uint16_t* llen, const uint16_t* dcode,
                             const uint16_t* dlen) {
  unsigned lx = 0;
  unsigned dx = 0;
  unsigned fx = 0;
  uint8_t flag = 0;
  while (lx < items_) {
    if ((lx & 7) == 0) flag = flags_[fx++];
    const unsigned lc = literals_[lx++];
    if ((flag & 1) == 0) {
      SendBits(lcode[lc], llen[lc]);
    } else {
      unsigned code = static_.lengthCode[lc];
      SendBits(lcode[code + kLiterals + 1], llen[code + kLiterals + 1]);
      unsigned extra = kExtraLengthBits[code];
      if (extra != 0) SendBits(lc - static_.baseLength[code], extra);
      const unsigned dist = distances_[dx++];
      code = static_.DistanceCode(dist);
      Trace(code < kDistanceCodes, "bad d_code-compress_block");
      SendBits(dcode[code], dlen[code]);
      extra = kExtraDistanceBits[code];
      if (extra != 0) SendBits(dist - static_.baseDistance[code], extra);
    }
    flag >>= 1;
  }
  SendBits(lcode[kEndOfBlock], llen[kEndOfBlock]);
}

// Saves the last flag byte and sets the file type on the entry's first block. It builds the trees
// and compares byte sizes, counting the 3 header bits and rounding up, to choose among a raw
// entry, a stored block, a fixed block and a dynamic block.
uint32_t Deflater::FlushBlock(const uint8_t* data, uint32_t storedLength, bool end) {
  flags_[flagBytes_] = flagByte_;
  if (entry_->internalAttributes == kAttrUnknown) SetFileType();

  BuildTree(literalDesc_);
  BuildTree(distanceDesc_);
  const int maxBlIndex = BuildBitLengthTree();

  uint64_t optimal = (static_cast<uint64_t>(optLen_) + 3 + 7) >> 3;
  const uint64_t fixed = (static_cast<uint64_t>(staticLen_) + 3 + 7) >> 3;
  if (fixed <= optimal) optimal = fixed;

  // Only possible when this is the last block, nothing has been emitted yet and the block's bytes
  // are still in the window. The entry's method becomes stored and its bytes go out raw, without
  // any block header.
  if (storedLength <= optimal && end && compressedLen_ == 0 && data != nullptr) {
    // The whole entry fits in one block and does not shrink: store it raw.
    WindupBits();
    WriteStoredBlock(data, storedLength, false);
    compressedLen_ = static_cast<uint64_t>(storedLength) << 3;
    entry_->method = kMethodStored;
  } else if (storedLength + 4 <= optimal && data != nullptr && storedLength <= 0xFFFF) {
    SendBits((kStoredBlock << 1) + (end ? 1 : 0), 3);
    // The 3 header bits are rounded up to a byte boundary, then the 4 length bytes and the data
    // are added.
    compressedLen_ = ((compressedLen_ + 3 + 7) & ~static_cast<uint64_t>(7)) + ((storedLength + 4ull) << 3);
    WriteStoredBlock(data, storedLength, true);
  } else if (fixed == optimal) {
    SendBits((kFixedBlock << 1) + (end ? 1 : 0), 3);
    // The fixed nodes are split into separate code and length arrays, which is the form
    // CompressBlock takes.
    std::array<uint16_t, kFixedLiteralLengthCodes> lc, ll;
    std::array<uint16_t, kDistanceCodes> dc, dl;
    for (unsigned i = 0; i < kFixedLiteralLengthCodes; ++i) {
      lc[i] = static_.fixedLiteral[i].code;
      ll[i] = static_.fixedLiteral[i].len;
    }
    for (unsigned i = 0; i < kDistanceCodes; ++i) {
      dc[i] = static_.fixedDistance[i].code;
      dl[i] = static_.fixedDistance[i].len;
    }
    CompressBlock(lc.data(), ll.data(), dc.data(), dl.data());
    compressedLen_ += 3 + static_cast<uint64_t>(staticLen_);
  } else {
    SendBits((kDynamicBlock << 1) + (end ? 1 : 0), 3);
    SendAllTrees(literalDesc_.maxCode + 1, distanceDesc_.maxCode + 1, maxBlIndex + 1);
    CompressBlock(dynLiteral_.code.data(), dynLiteral_.len.data(), dynDistance_.code.data(),
                  dynDistance_.len.data());
    compressedLen_ += 3 + static_cast<uint64_t>(optLen_);
  }
  InitBlock();

  if (end) {
    // After the last block the window's first 65535 bytes are zeroed, so no plain data of this
    // entry stays behind.
    std::memset(buf_.window.data(), 0, kWipedWindowBytes);
    WindupBits();
    compressedLen_ += 7;
  }
  // The running total is in bits; it is returned in bytes.
  return static_cast<uint32_t>(compressedLen_ >> 3);
}

// Passes the buffered output bytes to the destination, if there are any.
void Deflater::HandOver() {
  if (outFill_ == 0) return;
  io_->WriteOutput(out_.data(), 1, outFill_);
  outFill_ = 0;
}

// Emits the remaining bits low byte first, padding the last byte, and then hands everything over.
void Deflater::WindupBits() {
  while (bitCount_ > 0) {
    PutBytes(static_cast<uint8_t>(bitBuffer_), 1);
    bitBuffer_ >>= 8;
    bitCount_ = bitCount_ > 8 ? bitCount_ - 8 : 0;
  }
  HandOver();
  bitBuffer_ = 0;
  bitCount_ = 0;
}

// Aligns to a byte boundary and writes LEN and its one's complement when header is set, then the
// data itself. A raw entry passes header as false.
void Deflater::WriteStoredBlock(const uint8_t* data, uint32_t length, bool header) {
  WindupBits();
  if (header) {
    PutBytes(length & 0xFFFF, 2);
    PutBytes(~length & 0xFFFF, 2);
  }
  HandOver();
  if (length == 0) return;
  // The output routine may encipher in place; the window must keep the
  // plain bytes that later matches are compared with.
  storedCopy_.assign(data, data + length);
  io_->WriteOutput(storedCopy_.data(), 1, length);
}

}  // namespace datamend::codec
