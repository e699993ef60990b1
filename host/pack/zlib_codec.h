#pragma once
// Whole-buffer zlib (RFC 1950) compression and inflation of entry data.

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// Inflates a complete zlib stream to the start of out and returns the
// inflated length. out grows as needed and never shrinks, so one buffer can
// serve many entries; bytes past the returned length mean nothing. Throws
// PackInflateError with zlib's message when the stream is broken or cut off.
std::size_t InflateWhole(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

// Compresses at the pack's zlib level.
std::vector<std::uint8_t> CompressWhole(std::span<const std::uint8_t> in);

}  // namespace pack
