// zlib's raw coder (no header, no trailer: what method 8 holds) as the
// reference our codec is checked and measured against.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace datamend::testing {

// Raw deflate at a level; throws when zlib does not finish the stream.
inline std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& in, int level,
                                           int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  // Slack past the bound; the output is cut to size afterwards.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

// Raw inflate; throws when the stream is not a complete valid one.
inline std::vector<uint8_t> ZlibRawInflate(const std::vector<uint8_t>& in, size_t expected) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  std::vector<uint8_t> out(expected + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
  out.resize(z.total_out);
  return out;
}

}  // namespace datamend::testing
