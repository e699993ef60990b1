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
// zlib counts in 32-bit units: a larger piece is inflated in slices, and
// CompressWhole refuses a larger file.
constexpr std::size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

[[noreturn]] void RaiseInflate(const z_stream& z, int rc) {
  throw PackInflateError(z.msg != nullptr ? std::string(z.msg) : std::string(zError(rc)));
}

}  // namespace

struct ZlibInflater::Stream {
  z_stream z{};
};

ZlibInflater::ZlibInflater() : stream_(std::make_unique<Stream>()) {
  const int rc = inflateInit(&stream_->z);
  if (rc != Z_OK) throw PackInflateError(zError(rc));
}

ZlibInflater::~ZlibInflater() {
  inflateEnd(&stream_->z);
}

bool ZlibInflater::Feed(std::span<const std::uint8_t> in, ByteSink& sink, std::vector<std::uint8_t>& block) {
  if (ended_) return true;
  z_stream& z = stream_->z;
  if (block.size() != kInflateBlock) block.resize(kInflateBlock);
  z.next_in = const_cast<Bytef*>(in.data());
  std::size_t inLeft = in.size();
  for (;;) {
    const std::size_t inChunk = std::min(inLeft, kMaxZlibChunk);
    z.avail_in = static_cast<uInt>(inChunk);
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= inChunk - z.avail_in;
    const std::size_t produced = block.size() - z.avail_out;
    if (produced > 0) sink.Write(std::span(block).first(produced));
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseInflate(z, rc);
    if (z.avail_out == 0) continue;  // the block is full: more may come
    // Room to spare but no end: all of this piece is used, or zlib could
    // make no progress at all.
    if (inLeft == 0) return false;
    if (rc == Z_BUF_ERROR) RaiseInflate(z, Z_BUF_ERROR);
  }
}

void ZlibInflater::Finish() const {
  if (!ended_) RaiseInflate(stream_->z, Z_BUF_ERROR);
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
