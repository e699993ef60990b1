#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// Writes 8-bit RGB pixels (rows top to bottom, 3 bytes a pixel) as a PNG
// file with stored (uncompressed) deflate blocks, so no compressor is
// needed. False when the file cannot be written.
bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb);

}  // namespace standin
