#include "net/inflate_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace net {
namespace {

// Output is handed on in blocks of this size.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

struct TInflater::Stream {
  z_stream z{};
  bool open = inflateInit(&z) == Z_OK;
  std::array<std::uint8_t, kBlockSize> block{};
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

TInflater::TInflater() : stream_(std::make_unique<Stream>()) {
  failed_ = !stream_->open;
}

TInflater::~TInflater() = default;

bool TInflater::Feed(std::span<const std::uint8_t> input, const Output& out) {
  if (failed_) return false;
  z_stream& z = stream_->z;
  while (!finished_ && !input.empty()) {
    // zlib counts input in 32-bit units; a larger piece is fed in slices.
    const std::size_t slice = std::min<std::size_t>(input.size(), UINT_MAX);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(slice);
    for (;;) {
      const uInt inBefore = z.avail_in;
      z.next_out = stream_->block.data();
      z.avail_out = static_cast<uInt>(stream_->block.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = stream_->block.size() - z.avail_out;
      // Z_BUF_ERROR says that no progress was possible: with the slice used
      // up that only asks for more input; with input left the stream is stuck.
      const bool noProgress = rc == Z_BUF_ERROR && produced == 0 && z.avail_in == inBefore;
      if (noProgress && inBefore == 0) break;
      if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || noProgress) {
        failed_ = true;
        return false;
      }
      if (produced > 0 && !out(std::span(stream_->block.data(), produced))) {
        failed_ = true;
        return false;
      }
      if (rc == Z_STREAM_END) {
        finished_ = true;
        break;
      }
      if (z.avail_in == 0 && z.avail_out != 0) break;  // the slice is used up
    }
    input = input.subspan(slice);
  }
  return true;
}

bool InflateStream(std::span<const std::uint8_t> ASource, std::vector<std::uint8_t>& ADest) {
  TInflater inflater;
  const bool fed = inflater.Feed(ASource, [&ADest](std::span<const std::uint8_t> block) {
    ADest.insert(ADest.end(), block.begin(), block.end());
    return true;
  });
  return fed && inflater.Finished();
}

}  // namespace net
