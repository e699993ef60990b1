// What the compressor needs from the archive writer: the entry's source and
// the destination of the compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace datamend::codec {

class DeflateIo {
 public:
  virtual ~DeflateIo() = default;

  // Places up to `count` source bytes at buf; 0 (or 65535) at the end of the
  // source. Keeps the entry's CRC and progress itself.
  virtual uint16_t ReadInput(uint8_t* buf, uint16_t count) = 0;

  // Writes size * count compressed bytes (size is always 1) and raises on
  // failure. May encipher the bytes in place.
  virtual void WriteOutput(uint8_t* buf, size_t size, size_t count) = 0;

  // Receives the outcome of the compressor's consistency checks; compression
  // never depends on it.
  virtual void TraceMessage(std::string_view /*text*/) {}
};

}  // namespace datamend::codec
