#include "pack/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "pack/pack_error.h"
#include "pack/pack_format.h"

namespace pack {
namespace {

// Output block: large enough that writing a big entry takes few calls.
constexpr std::size_t kInflateBlock = 256 * 1024;
// zlib counts in 32-bit units; larger inputs go in slices.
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

void InflateTo(std::span<const std::uint8_t> in, ByteSink& sink, std::vector<std::uint8_t>& block) {
  InflateStream stream;
  z_stream& z = stream.get();
  z.next_in = const_cast<Bytef*>(in.data());
  std::size_t inLeft = in.size();
  if (block.size() != kInflateBlock) block.resize(kInflateBlock);

  for (;;) {
    const std::size_t inChunk = std::min(inLeft, kMaxZlibChunk);
    z.avail_in = static_cast<uInt>(inChunk);
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= inChunk - z.avail_in;
    const std::size_t produced = block.size() - z.avail_out;
    if (produced > 0) sink.Write(std::span(block).first(produced));
    if (rc == Z_STREAM_END) return;
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseInflate(z, rc);
    if (z.avail_out == 0) continue;  // the block is full: more may come
    // Room to spare but no end: either all input is used (the stream was cut
    // off) or zlib could make no progress at all.
    if (inLeft == 0 || rc == Z_BUF_ERROR) RaiseInflate(z, Z_BUF_ERROR);
  }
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
