#include "pack/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "pack/pack_error.h"
#include "pack/pack_format.h"

namespace pack {
namespace {

// First guess at the inflated size, as a multiple of the stored size; text
// and page assets usually inflate by less than this, so most entries need no
// second pass.
constexpr std::size_t kInflateGuessFactor = 4;
// Smallest first buffer, so that small entries do not grow it step by step.
constexpr std::size_t kMinInflateBuffer = 64 * 1024;
// zlib counts in 32-bit units; larger inputs and outputs go in slices.
constexpr std::size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

class InflateStream {
 public:
  InflateStream() {
    const int rc = inflateInit(&z_);
    if (rc != Z_OK) throw PackInflateError(zError(rc));
  }
  ~InflateStream() { inflateEnd(&z_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream& get() { return z_; }

 private:
  z_stream z_{};
};

[[noreturn]] void RaiseInflate(const z_stream& z, int rc) {
  throw PackInflateError(z.msg != nullptr ? std::string(z.msg) : std::string(zError(rc)));
}

}  // namespace

std::size_t InflateWhole(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  InflateStream stream;
  z_stream& z = stream.get();
  z.next_in = const_cast<Bytef*>(in.data());
  std::size_t inLeft = in.size();

  // The buffer only ever grows: shrinking and regrowing it would clear the
  // same bytes again for every entry.
  const std::size_t guess = std::max(kMinInflateBuffer, in.size() * kInflateGuessFactor);
  if (out.size() < guess) out.resize(guess);

  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    const std::size_t inChunk = std::min(inLeft, kMaxZlibChunk);
    const std::size_t outChunk = std::min(out.size() - produced, kMaxZlibChunk);
    z.avail_in = static_cast<uInt>(inChunk);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(outChunk);
    const int rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= inChunk - z.avail_in;
    produced += outChunk - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseInflate(z, rc);
    if (z.avail_out == 0) continue;  // out of room: grow and go on
    // Room to spare but no end: either all input is used (the stream was cut
    // off) or zlib could make no progress at all.
    if (inLeft == 0 || rc == Z_BUF_ERROR) RaiseInflate(z, Z_BUF_ERROR);
  }
  return produced;
}

std::vector<std::uint8_t> CompressWhole(std::span<const std::uint8_t> in) {
  if (in.size() > kMaxZlibChunk) throw PackError("File too large to compress");
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(len);
  const int rc = compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), kPackZlibLevel);
  if (rc != Z_OK) throw PackError(std::string("zlib compression failed: ") + zError(rc));
  out.resize(len);
  return out;
}

}  // namespace pack
