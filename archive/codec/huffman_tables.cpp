#include "codec/huffman_tables.h"

#include <array>
#include <cstddef>
#include <new>

namespace datamend::codec {

namespace {

// Largest alphabet of any decoder: the deflate literal/length code.
constexpr unsigned kMaxSymbols = 288;
// Every level of tables covers at least one bit.
constexpr unsigned kMaxLevels = kMaxCodeLength + 1;
// Sub-table references are 16-bit entry indices.
constexpr size_t kMaxEntries = 65536;

}  // namespace

int FreeHuffmanTables(HuffmanTables& table) {
  table.entries.clear();
  return 0;
}

int BuildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                       const uint16_t* extras, HuffmanTables& table, unsigned& lookupWidth) {
  table.entries.clear();
  if (n > kMaxSymbols) return kBuildIncomplete;

  std::array<unsigned, kMaxCodeLength + 1> count{};
  for (unsigned i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeLength) return kBuildIncomplete;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    lookupWidth = 0;
    return kBuildComplete;
  }

  unsigned shortest = 1;
  while (count[shortest] == 0) ++shortest;
  unsigned longest = kMaxCodeLength;
  while (count[longest] == 0) --longest;
  unsigned l = lookupWidth;
  if (l < shortest) l = shortest;
  if (l > longest) l = longest;
  lookupWidth = l;

  // Over-subscription test; `left` ends as the code space no code takes.
  int left = 1 << shortest;
  for (unsigned len = shortest; len < longest; ++len) {
    left -= static_cast<int>(count[len]);
    if (left < 0) return kBuildOverSubscribed;
    left <<= 1;
  }
  left -= static_cast<int>(count[longest]);
  if (left < 0) return kBuildOverSubscribed;

  // Symbols in canonical order: by length, then by symbol.
  std::array<unsigned, kMaxCodeLength + 2> offset{};
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count[len];
  std::array<uint16_t, kMaxSymbols> ordered{};
  for (unsigned i = 0; i < n; ++i) {
    if (lengths[i] != 0) ordered[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  const unsigned used = n - count[0];

  try {
    std::array<unsigned, kMaxLevels> tableStart{};
    std::array<unsigned, kMaxLevels> tableSize{};
    std::array<unsigned, kMaxLevels> prefix{};  // low bits of the codes in each level's table
    int level = -1;
    int w = -static_cast<int>(l);  // bits decoded before the current level
    unsigned code = 0;             // current code, bit-reversed
    unsigned next = 0;             // next symbol in canonical order
    unsigned curStart = 0;
    unsigned curSize = 0;

    for (unsigned len = shortest; len <= longest; ++len) {
      unsigned remaining = count[len];
      while (remaining-- != 0) {
        // Open the sub-tables this code needs.
        while (static_cast<int>(len) > w + static_cast<int>(l)) {
          ++level;
          w += static_cast<int>(l);
          unsigned limit = longest - static_cast<unsigned>(w);
          if (limit > l) limit = l;
          unsigned j = len - static_cast<unsigned>(w);
          unsigned slots = 1u << j;
          if (slots > remaining + 1) {
            // Fewer codes of this length than the table would hold: find the
            // smallest width that the following lengths fill completely.
            slots -= remaining + 1;
            unsigned xp = len;
            while (++j < limit) {
              slots <<= 1;
              if (slots <= count[++xp]) break;
              slots -= count[xp];
            }
          }
          const unsigned size = 1u << j;
          curStart = static_cast<unsigned>(table.entries.size());
          if (curStart + size > kMaxEntries) {
            table.entries.clear();
            return kBuildIncomplete;
          }
          table.entries.resize(curStart + size, HuffEntry{kOpInvalid, 1, 0});
          curSize = size;
          tableStart[level] = curStart;
          tableSize[level] = size;
          if (level > 0) {
            prefix[level] = code;
            const unsigned index = code >> (static_cast<unsigned>(w) - l);
            if (index >= tableSize[level - 1]) {
              table.entries.clear();
              return kBuildIncomplete;
            }
            table.entries[tableStart[level - 1] + index] =
                HuffEntry{static_cast<uint8_t>(kOpSubTableBase + j), static_cast<uint8_t>(l),
                          static_cast<uint16_t>(curStart)};
          }
        }

        HuffEntry e{kOpInvalid, static_cast<uint8_t>(len - static_cast<unsigned>(w)), 0};
        if (next < used) {
          const uint16_t sym = ordered[next++];
          if (sym < s) {
            e.op = sym < 256 ? kOpLiteral : kOpEndOfBlock;
            e.value = sym;
          } else {
            e.op = static_cast<uint8_t>(extras[sym - s]);
            e.value = bases[sym - s];
          }
        }
        const unsigned step = 1u << (len - static_cast<unsigned>(w));
        for (unsigned idx = code >> w; idx < curSize; idx += step) table.entries[curStart + idx] = e;

        // Next code in bit-reversed order.
        unsigned bit = 1u << (len - 1);
        while (code & bit) {
          code ^= bit;
          bit >>= 1;
        }
        code ^= bit;

        // Back up over the tables this code no longer belongs to.
        while (level > 0 && (code & ((1u << w) - 1)) != prefix[level]) {
          --level;
          w -= static_cast<int>(l);
          curStart = tableStart[level];
          curSize = tableSize[level];
        }
      }
    }
  } catch (const std::bad_alloc&) {
    table.entries.clear();
    return kBuildOutOfMemory;
  }

  return (left != 0 && longest != 1) ? kBuildIncomplete : kBuildComplete;
}

}  // namespace datamend::codec
