// Test-only reader of a deflate stream's tokens (literals and matches), to
// check what the compressor chose, not only that the data come back.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace datamend::codec::testing {

// Equality compares only length and distance, so expected token lists need not give a block index.
struct Token {
  unsigned length;    // 0 for a literal
  unsigned distance;  // the literal byte when length is 0
  int block;          // index of the block it belongs to
  bool operator==(const Token& o) const { return length == o.length && distance == o.distance; }
};

struct Trace {
  std::vector<Token> tokens;
  std::vector<unsigned> blockTypes;
  std::vector<unsigned> lengthSymbols;  // every length symbol sent
};

// Walks the stream block by block until the block with the final bit set. It throws runtime_error
// when it reads past the end, meets an unknown code or sees block type 3.
inline Trace TraceDeflate(const std::vector<uint8_t>& in) {
  size_t bitPos = 0;
  // Bits are taken from each byte starting with its least significant bit.
  auto bit = [&]() -> unsigned {
    if (bitPos / 8 >= in.size()) throw std::runtime_error("trace: past end");
    const unsigned b = (in[bitPos / 8] >> (bitPos % 8)) & 1;
    ++bitPos;
    return b;
  };
  auto bits = [&](unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v |= bit() << i;
    return v;
  };
  using Code = std::map<std::pair<unsigned, unsigned>, unsigned>;  // (length, code) -> symbol
  // Builds canonical codes from code lengths, where length 0 means the symbol is unused. For
  // example, lengths {2,1,3,3} give next[1]=0, next[2]=2 and next[3]=6. So symbol 1 is 0, symbol 0
  // is 10, and symbols 2 and 3 are 110 and 111.
  auto build = [](const std::vector<unsigned>& lens) {
    unsigned count[17] = {};
    for (unsigned l : lens) ++count[l];
    count[0] = 0;
    unsigned next[17] = {};
    unsigned code = 0;
    for (unsigned b = 1; b <= 16; ++b) {
      code = (code + count[b - 1]) << 1;
      next[b] = code;
    }
    Code c;
    for (unsigned s = 0; s < lens.size(); ++s)
      if (lens[s] != 0) c[{lens[s], next[lens[s]]++}] = s;
    return c;
  };
  // Code bits are shifted in most significant bit first. The lookup tries each length from 1 to 16
  // and returns the first (length, code) pair that matches.
  auto decode = [&](const Code& c) {
    unsigned code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
      code = (code << 1) | bit();
      const auto it = c.find({len, code});
      if (it != c.end()) return it->second;
    }
    throw std::runtime_error("trace: bad code");
  };
  // These tables are indexed by length symbol minus 257 and by distance symbol. For example,
  // symbol 266 gives 13 plus 1 extra bit, so 13 or 14.
  static const unsigned lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const unsigned dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const unsigned dext[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  static const unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

  Trace t;
  int block = 0;
  for (bool last = false; !last; ++block) {
    last = bit() != 0;
    const unsigned type = bits(2);
    t.blockTypes.push_back(type);
    if (type == 0) {
      // A stored block's LEN starts at the next byte boundary. NLEN is read and ignored, and each
      // stored byte becomes a literal token.
      bitPos = (bitPos + 7) & ~size_t{7};
      const unsigned len = bits(16);
      bits(16);
      for (unsigned i = 0; i < len; ++i) t.tokens.push_back({0, bits(8), block});
      continue;
    }
    Code lit, dist;
    if (type == 1) {
      // Fixed code lengths are 8 by default, 9 for 144 to 255 and 7 for 256 to 279. Every one of
      // the 30 distance codes is 5 bits.
      std::vector<unsigned> l(288, 8);
      for (int i = 144; i < 256; ++i) l[i] = 9;
      for (int i = 256; i < 280; ++i) l[i] = 7;
      lit = build(l);
      dist = build(std::vector<unsigned>(30, 5));
    } else if (type == 2) {
      const unsigned nl = 257 + bits(5), nd = 1 + bits(5), nc = 4 + bits(4);
      std::vector<unsigned> cl(19, 0);
      for (unsigned i = 0; i < nc; ++i) cl[order[i]] = bits(3);
      const Code clc = build(cl);
      std::vector<unsigned> lens;
      // Symbol 16 repeats the previous length 3 to 6 times. Symbol 17 writes 3 to 10 zeros, and
      // symbol 18 writes 11 to 138 zeros.
      while (lens.size() < nl + nd) {
        const unsigned s = decode(clc);
        if (s < 16)
          lens.push_back(s);
        else if (s == 16)
          lens.insert(lens.end(), 3 + bits(2), lens.back());
        else if (s == 17)
          lens.insert(lens.end(), 3 + bits(3), 0);
        else
          lens.insert(lens.end(), 11 + bits(7), 0);
      }
      lit = build(std::vector<unsigned>(lens.begin(), lens.begin() + nl));
      dist = build(std::vector<unsigned>(lens.begin() + nl, lens.end()));
    } else {
      throw std::runtime_error("trace: block type 3");
    }
    for (;;) {
      const unsigned s = decode(lit);
      if (s < 256) {
        t.tokens.push_back({0, s, block});
      } else if (s == 256) {
        break;
      } else {
        t.lengthSymbols.push_back(s);
        const unsigned len = lbase[s - 257] + bits(lext[s - 257]);
        const unsigned d = decode(dist);
        // For example, distance symbol 4 gives base 5 plus 1 extra bit, so 5 or 6.
        t.tokens.push_back({len, dbase[d] + bits(dext[d]), block});
      }
    }
  }
  return t;
}

}  // namespace datamend::codec::testing
