#include "net/inflate_stream.h"

#include <zlib.h>

#include <array>
#include <climits>

namespace net {
namespace {

// Output is produced in blocks of this size.
constexpr std::size_t kBlockSize = 4096;

// Ends the zlib stream on every path out.
struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};

}  // namespace

bool InflateStream(std::span<const std::uint8_t> ASource, std::vector<std::uint8_t>& ADest) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  InflateGuard guard{&stream};

  std::span<const std::uint8_t> input = ASource;
  std::array<std::uint8_t, kBlockSize> block;
  for (;;) {
    if (stream.avail_in == 0 && !input.empty()) {
      // zlib counts input in 32-bit units; a larger body is fed in slices.
      const std::size_t slice = std::min<std::size_t>(input.size(), UINT_MAX);
      stream.next_in = const_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(slice);
      input = input.subspan(slice);
    }
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = block.size() - stream.avail_out;
    ADest.insert(ADest.end(), block.data(), block.data() + produced);
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && input.empty()) {
      return false;  // the data ended before the stream did
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
  }
}

}  // namespace net
