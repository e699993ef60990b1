// Lookup tables for the Huffman decoders (deflate and implode). A code is
// decoded through a root table indexed by the first lookupWidth bits and,
// for longer codes, chains of sub-tables.
#pragma once

#include <cstdint>
#include <vector>

namespace datamend::codec {

struct HuffEntry {
  // 16 literal (value = symbol), 15 end of block, 0..13 base value plus that
  // many extra bits, 16 + j a sub-table of j bits at `value`, 99 invalid.
  uint8_t op;
  uint8_t bits;    // bits the entry consumes at its level
  uint16_t value;  // symbol, base value, or index of the sub-table's first entry
};

constexpr uint8_t kOpEndOfBlock = 15;
constexpr uint8_t kOpLiteral = 16;
constexpr uint8_t kOpInvalid = 99;
// Operations above this lead to a sub-table.
constexpr uint8_t kOpSubTableBase = 16;

// Longest code of any of the decoders' codes.
constexpr unsigned kMaxCodeLength = 16;

// All tables of one code; the root starts at entry 0. Releasing the code
// releases every sub-table with it.
struct HuffmanTables {
  std::vector<HuffEntry> entries;
  bool empty() const { return entries.empty(); }
};

enum BuildResult : int {
  kBuildComplete = 0,
  kBuildIncomplete = 1,      // code space left over; tables exist
  kBuildOverSubscribed = 2,  // no tables
  kBuildOutOfMemory = 3,
};

// Builds the tables of a code of n symbols from their lengths (0 = unused,
// 1..16). Symbols below s are simple (literal below 256, else end of block);
// symbol s + i gets base bases[i] and extras[i] extra bits. lookupWidth is
// raised to the shortest and lowered to the longest length used.
int BuildHuffmanTables(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                       const uint16_t* extras, HuffmanTables& table, unsigned& lookupWidth);

// Releases all tables of a code; the code is empty afterwards.
int FreeHuffmanTables(HuffmanTables& table);

}  // namespace datamend::codec
