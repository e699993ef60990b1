#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace net {

// Inflates one zlib stream (RFC 1950: zlib header, 15-bit window) that
// arrives in pieces, handing the output on in blocks of bounded size, so
// memory stays flat whatever the stream inflates to.
class TInflater {
 public:
  // Takes one block of output; false stops the inflation as a failure.
  using Output = std::function<bool(std::span<const std::uint8_t>)>;

  TInflater();
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Feeds the next piece of the stream. False when the data are no zlib
  // stream (a gzip file, corrupt data) or `out` refused a block; the
  // inflater then takes nothing more. Bytes after the stream's end are
  // ignored.
  bool Feed(std::span<const std::uint8_t> input, const Output& out);
  // Whether the stream's end has been reached; a stream cut off is not.
  bool Finished() const { return finished_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool finished_ = false;
  bool failed_ = false;
};

// Inflates the zlib stream in ASource and appends the result to ADest. False
// for anything that is not one complete zlib stream (a gzip file, corrupt or
// cut-off data); what was appended before the fault stays in ADest and the
// caller discards it.
bool InflateStream(std::span<const std::uint8_t> ASource, std::vector<std::uint8_t>& ADest);

}  // namespace net
