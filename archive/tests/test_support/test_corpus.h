// Data the archive tests and benchmarks compress: random bytes, text-like
// words, table-stream-like records and a mix of them. Each maker is
// deterministic in its `variant`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace datamend::testing {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t variant) {
  std::mt19937 rng(variant);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Words from a small vocabulary: compresses like prose or source code.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t variant) {
  static const char* const kWords[] = {"estimate ", "cost ",     "table ",  "project ", "unit ", "price\r\n",
                                       "labour ",   "material ", "the ",    "of ",      "and ",  "quantity ",
                                       "{ ",        "} ",        "return ", "int ",     "0.25 ", "\t"};
  std::mt19937 rng(variant);
  std::vector<uint8_t> b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

// Fixed-size records with counters, short strings and zero padding, like
// the project's table streams.
inline std::vector<uint8_t> RecordBytes(size_t n, uint32_t variant) {
  std::mt19937 rng(variant);
  std::vector<uint8_t> b;
  b.reserve(n + 64);
  uint32_t id = 1;
  while (b.size() < n) {
    const uint8_t rec[] = {0x03,
                           static_cast<uint8_t>(id),
                           static_cast<uint8_t>(id >> 8),
                           0,
                           0,
                           0x07,
                           static_cast<uint8_t>(rng() % 5),
                           0,
                           0,
                           0,
                           0x0B,
                           'C',
                           'N',
                           'Y',
                           0x02,
                           static_cast<uint8_t>(rng() % 100),
                           static_cast<uint8_t>(rng() % 3),
                           0,
                           0,
                           0};
    b.insert(b.end(), rec, rec + sizeof(rec));
    const int name = static_cast<int>(rng() % 24);
    for (int i = 0; i < name; ++i)
      b.push_back(static_cast<uint8_t>('a' + (id * 7 + static_cast<unsigned>(i)) % 26));
    b.insert(b.end(), 12, 0);
    ++id;
  }
  b.resize(n);
  return b;
}

// Text, records, random data and long runs in turns.
inline std::vector<uint8_t> MixedBytes(size_t n, uint32_t variant) {
  std::vector<uint8_t> b;
  b.reserve(n);
  uint32_t part = 0;
  while (b.size() < n) {
    const size_t len = std::min<size_t>(n - b.size(), 50000 + (part * 7919) % 70000);
    std::vector<uint8_t> piece;
    switch (part % 4) {
      case 0:
        piece = TextBytes(len, variant + part);
        break;
      case 1:
        piece = RecordBytes(len, variant + part);
        break;
      case 2:
        piece = RandomBytes(len, variant + part);
        break;
      default:
        piece.assign(len, static_cast<uint8_t>(part));
        break;
    }
    b.insert(b.end(), piece.begin(), piece.end());
    ++part;
  }
  return b;
}

}  // namespace datamend::testing
