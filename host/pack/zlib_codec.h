#pragma once
// zlib (RFC 1950) inflation of entry data as it is read, and whole-buffer
// compression for the entry writer.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pack/byte_sink.h"

namespace pack {

// Inflates one zlib stream handed over in pieces, writing the result to a
// sink one block at a time, so memory stays flat whatever the entry
// inflates to.
class ZlibInflater {
 public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // Inflates the next piece of the stream into sink. `block` is the output
  // buffer (sized here once and reused across entries; its content means
  // nothing). True once the stream has ended; bytes after its end are not
  // looked at. Throws PackInflateError with zlib's message when the stream
  // is broken, after the blocks inflated up to there.
  bool Feed(std::span<const std::uint8_t> in, ByteSink& sink, std::vector<std::uint8_t>& block);

  // Throws PackInflateError when the stream has not ended: all of it has
  // been fed and it was cut off.
  void Finish() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool ended_ = false;
};

// Compresses at the pack's zlib level.
std::vector<std::uint8_t> CompressWhole(std::span<const std::uint8_t> in);

}  // namespace pack
