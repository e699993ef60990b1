/*
 * Writes an RGB image as a PNG file without a compression library. WritePng puts a filter byte
 * before each row and wraps the rows in a zlib stream of uncompressed stored deflate blocks
 * followed by their Adler-32. It then emits the IHDR, IDAT and IEND chunks through PutChunk, each
 * closed by a CRC-32 from Crc32. The whole file is built in memory and written at once.
 */
#include "png_writer.h"

#include <array>
#include <fstream>

namespace standin {

namespace {

// Largest payload of one stored deflate block.
constexpr std::size_t kStoredBlockMax = 65535;
// Adler-32 works modulo this prime.
constexpr std::uint32_t kAdlerModulus = 65521;
// Reversed polynomial of the CRC-32 that PNG chunks carry.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;

// The table is built once, on the first call. The register starts and ends inverted, as PNG's CRC
// requires.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1u) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
      }
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The CRC covers the four type bytes and the data, not the length field.
void PutChunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data) {
  PutBigEndian32(file, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  file.insert(file.end(), typed.begin(), typed.end());
  PutBigEndian32(file, Crc32(typed));
}

}  // namespace

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb) {
  // Each row starts with filter type 0 (none).
  std::vector<std::uint8_t> raw;
  // rgb must hold width * height * 3 bytes, rows top to bottom. Each raw row is one byte longer,
  // so 800 by 600 gives 2401 * 600 = 1440600 bytes.
  raw.reserve((width * 3 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3;
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width) * 3);
  }

  // zlib stream: header for deflate with a 32K window, stored blocks,
  // Adler-32 of the raw data.
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  // Those 1440600 bytes become 22 stored blocks: 21 full ones and one of 64365 bytes. The pos == 0
  // test still gives an empty image one empty final block.
  for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += kStoredBlockMax) {
    const std::size_t length = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + length >= raw.size();
    // Bit 0 marks the final block and type 00 means stored. LEN and its one's complement NLEN
    // follow, both little-endian.
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(length));
    zlib.push_back(static_cast<std::uint8_t>(length >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~length));
    zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                raw.begin() + static_cast<std::ptrdiff_t>(pos + length));
    if (raw.empty()) {
      break;
    }
  }
  // Adler-32 of the uncompressed rows: a starts at 1 and b at 0, both reduced modulo 65521 after
  // each byte, with b stored in the high half.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % kAdlerModulus;
    b = (b + a) % kAdlerModulus;
  }
  PutBigEndian32(zlib, (b << 16) | a);

  std::vector<std::uint8_t> header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  // Bit depth 8, colour type 2 (RGB), default compression, filter, no interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});

  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", zlib);
  PutChunk(file, "IEND", {});

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  // The stream state after close reflects a failed open, write or close.
  return static_cast<bool>(out);
}

}  // namespace standin
