// zlib's own compressor, so the tests' compressed inputs come from a
// reference coder and not from the code under test.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace net::test {

// Window bits that make zlib write a gzip wrapper instead of a zlib one.
constexpr int kGzipWindowBits = 15 + 16;

// `raw` compressed at zlib's best level; windowBits picks the wrapper
// (MAX_WBITS: zlib, kGzipWindowBits: gzip, negative: none).
inline std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& raw, int windowBits) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the data; the slack covers the gzip wrapper.
  std::vector<std::uint8_t> out(deflateBound(&s, raw.size()) + 32);
  s.next_in = const_cast<Bytef*>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace net::test
