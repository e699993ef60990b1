// Small test-only encoders for hand-made streams: a bit writer, canonical
// codes, and encoders for the legacy shrink, reduce and implode methods.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace datamend::codec::testing {

using Bytes = std::vector<uint8_t>;

// Writes bits least significant first.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  // A Huffman code is sent from its most significant bit on.
  void PutCode(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) PutBit((code >> i) & 1);
  }
  void AlignToByte() {
    while (count_ != 0) PutBit(0);
  }
  void PutBit(unsigned bit) {
    if (count_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << count_);
    count_ = (count_ + 1) & 7;
  }
  Bytes Finish() {
    count_ = 0;
    return bytes_;
  }

 private:
  Bytes bytes_;
  unsigned count_ = 0;
};

// Fixed-code literal/length symbols as sent.
inline void PutFixedSymbol(BitWriter& bw, unsigned sym) {
  if (sym < 144)
    bw.PutCode(0x30 + sym, 8);
  else if (sym < 256)
    bw.PutCode(0x190 + sym - 144, 9);
  else if (sym < 280)
    bw.PutCode(sym - 256, 7);
  else
    bw.PutCode(0xC0 + sym - 280, 8);
}

// Canonical codes (most significant bit first) of a code given its lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
  std::array<unsigned, 17> count{};
  for (unsigned l : lengths) ++count[l];
  count[0] = 0;
  std::array<uint32_t, 17> next{};
  uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  return codes;
}

// LZW with 9- to 13-bit codes; widens with the control code before a code
// that needs the next width. No partial clears.
inline Bytes ShrinkEncode(const Bytes& in) {
  BitWriter bw;
  if (in.empty()) return bw.Finish();
  std::map<std::pair<unsigned, uint8_t>, unsigned> table;
  unsigned width = 9;
  unsigned next = 257;
  auto emit = [&](unsigned code) {
    while (code >= (1u << width)) {
      bw.Put(256, width);
      bw.Put(1, width);
      ++width;
    }
    bw.Put(code, width);
  };
  unsigned w = in[0];
  for (size_t i = 1; i < in.size(); ++i) {
    const auto key = std::make_pair(w, in[i]);
    const auto it = table.find(key);
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    emit(w);
    if (next < 8192) table[key] = next++;
    w = in[i];
  }
  emit(w);
  return bw.Finish();
}

// Reduce with factor f (method f + 1): literals, DLE-escaped 144s and copies
// found by brute force, coded through follower sets of up to `followers`
// bytes (0: every byte sent plain).
inline Bytes ReduceEncode(const Bytes& in, unsigned f, unsigned followers) {
  const unsigned lengthMask = 0x7Fu >> (f - 1);
  const unsigned maxDistance = ((1u << f) - 1) * 256 + 256;
  const unsigned maxLength = lengthMask + 255 + 3;
  std::vector<uint8_t> symbols;
  for (size_t i = 0; i < in.size();) {
    unsigned bestLen = 0;
    unsigned bestDist = 0;
    for (unsigned d = 1; d <= maxDistance && d <= i; ++d) {
      unsigned l = 0;
      while (l < maxLength && i + l < in.size() && in[i + l] == in[i + l - d]) ++l;
      if (l > bestLen) {
        bestLen = l;
        bestDist = d;
      }
    }
    if (bestLen >= 4) {
      const unsigned len = bestLen - 3;
      const unsigned dm1 = bestDist - 1;
      symbols.push_back(144);
      const unsigned v = ((dm1 >> 8) << (8 - f)) | std::min(len, lengthMask);
      symbols.push_back(static_cast<uint8_t>(v));
      if (len >= lengthMask) symbols.push_back(static_cast<uint8_t>(len - lengthMask));
      symbols.push_back(static_cast<uint8_t>(dm1 & 0xFF));
      i += bestLen;
    } else {
      symbols.push_back(in[i]);
      if (in[i] == 144) symbols.push_back(0);
      ++i;
    }
  }
  // Follower sets: the first distinct successors of each byte.
  std::array<std::vector<uint8_t>, 256> sets;
  uint8_t last = 0;
  for (uint8_t s : symbols) {
    auto& set = sets[last];
    if (set.size() < followers && std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
    last = s;
  }
  BitWriter bw;
  for (int x = 255; x >= 0; --x) {
    bw.Put(static_cast<uint32_t>(sets[x].size()), 6);
    for (uint8_t s : sets[x]) bw.Put(s, 8);
  }
  auto indexBits = [](size_t n) {
    unsigned b = 1;
    while ((1u << b) < n) ++b;
    return b;
  };
  last = 0;
  for (uint8_t s : symbols) {
    const auto& set = sets[last];
    if (set.empty()) {
      bw.Put(s, 8);
    } else {
      const auto it = std::find(set.begin(), set.end(), s);
      if (it == set.end()) {
        bw.Put(1, 1);
        bw.Put(s, 8);
      } else {
        bw.Put(0, 1);
        bw.Put(static_cast<uint32_t>(it - set.begin()), indexBits(set.size()));
      }
    }
    last = s;
  }
  return bw.Finish();
}

struct ImplodeOptions {
  bool dictionary8K = true;
  bool literalTree = true;
};

// Sends a code's bit lengths as (count, length) nibble pairs.
inline void PutImplodeLengths(Bytes& out, const std::vector<unsigned>& lengths) {
  std::vector<uint8_t> pairs;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == lengths[i] && run < 16) ++run;
    pairs.push_back(static_cast<uint8_t>(((run - 1) << 4) | (lengths[i] - 1)));
    i += run;
  }
  out.push_back(static_cast<uint8_t>(pairs.size() - 1));
  out.insert(out.end(), pairs.begin(), pairs.end());
}

// Implode with fixed trees: literals of 8 bits, a length code of mixed
// lengths and distances of 6 bits, codes sent complemented. Matches by brute
// force over the dictionary.
inline Bytes ImplodeEncode(const Bytes& in, ImplodeOptions opt) {
  std::vector<unsigned> litLens(256, 8);
  std::vector<unsigned> lenLens(64, 8);
  lenLens[0] = lenLens[1] = 2;
  lenLens[2] = lenLens[3] = 3;
  for (int i = 4; i < 8; ++i) lenLens[i] = 7;
  std::vector<unsigned> distLens(64, 6);
  const auto litCodes = CanonicalCodes(litLens);
  const auto lenCodes = CanonicalCodes(lenLens);
  const auto distCodes = CanonicalCodes(distLens);

  Bytes out;
  if (opt.literalTree) PutImplodeLengths(out, litLens);
  PutImplodeLengths(out, lenLens);
  PutImplodeLengths(out, distLens);

  const unsigned lowBits = opt.dictionary8K ? 7 : 6;
  const unsigned minLen = opt.literalTree ? 3 : 2;
  const unsigned maxLen = minLen + 63 + 255;
  const unsigned window = opt.dictionary8K ? 8192 : 4096;
  BitWriter bw;
  auto putInverted = [&](uint32_t code, unsigned len) { bw.PutCode(~code & ((1u << len) - 1), len); };
  for (size_t i = 0; i < in.size();) {
    unsigned bestLen = 0;
    unsigned bestDist = 0;
    for (unsigned d = 1; d <= window && d <= i; ++d) {
      unsigned l = 0;
      while (l < maxLen && i + l < in.size() && in[i + l] == in[i + l - d]) ++l;
      if (l > bestLen) {
        bestLen = l;
        bestDist = d;
      }
    }
    if (bestLen >= minLen) {
      bw.Put(0, 1);
      const unsigned dm1 = bestDist - 1;
      bw.Put(dm1 & ((1u << lowBits) - 1), lowBits);
      const unsigned dsym = dm1 >> lowBits;
      putInverted(distCodes[dsym], distLens[dsym]);
      const unsigned lsym = std::min(bestLen - minLen, 63u);
      putInverted(lenCodes[lsym], lenLens[lsym]);
      if (lsym == 63) bw.Put(bestLen - minLen - 63, 8);
      i += bestLen;
    } else {
      bw.Put(1, 1);
      if (opt.literalTree) {
        putInverted(litCodes[in[i]], 8);
      } else {
        bw.Put(in[i], 8);
      }
      ++i;
    }
  }
  const Bytes bits = bw.Finish();
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

}  // namespace datamend::codec::testing
