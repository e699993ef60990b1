#pragma once
// Whole-buffer zlib (RFC 1950) compression and inflation of entry data.

#include <cstdint>
#include <span>
#include <vector>

#include "pack/byte_sink.h"

namespace pack {

// Inflates a complete zlib stream into `sink`, one block at a time, so
// memory stays flat whatever the entry inflates to. `block` is the output
// buffer (sized here once and reused across entries; its content means
// nothing). Throws PackInflateError with zlib's message when the stream is
// broken or cut off, after the blocks inflated up to there.
void InflateTo(std::span<const std::uint8_t> in, ByteSink& sink, std::vector<std::uint8_t>& block);

// Compresses at the pack's zlib level.
std::vector<std::uint8_t> CompressWhole(std::span<const std::uint8_t> in);

}  // namespace pack
