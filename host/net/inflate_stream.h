#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace net {

// Inflates the zlib stream (RFC 1950: zlib header, 15-bit window) in ASource and
// appends the result to ADest. False for anything that is not one complete zlib
// stream (a gzip file, corrupt or cut-off data); what was appended before the
// fault stays in ADest and the caller discards it.
bool InflateStream(std::span<const std::uint8_t> ASource, std::vector<std::uint8_t>& ADest);

}  // namespace net
