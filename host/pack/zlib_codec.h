#pragma once
// Whole-buffer zlib (RFC 1950) compression and inflation of entry data.

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// Inflates a complete zlib stream into out (resized to the inflated length;
// its capacity is kept so one buffer can serve many entries). Throws
// PackInflateError with zlib's message when the stream is broken or cut off.
void InflateWhole(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

// Compresses at the pack's zlib level.
std::vector<std::uint8_t> CompressWhole(std::span<const std::uint8_t> in);

}  // namespace pack
