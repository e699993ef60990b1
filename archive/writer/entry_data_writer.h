// Moves one new entry's data from its source into the archive output: the
// input side keeps the running CRC and the progress, the output side
// enciphers (when a password is set) and writes. The deflate compressor
// drives both sides; a stored entry is copied through them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codec/deflate_io.h"
#include "crypto/archive_cipher.h"
#include "stream/stream.h"

namespace datamend {

// Stored entries are copied in chunks of this size.
constexpr int32_t kStoreChunkBytes = 32768;

struct EntryProgress {
  std::function<void(int32_t percent)> filePercent;
  std::function<void(int32_t percent)> totalPercent;
  int64_t* bytesDone = nullptr;  // of the whole build
  int64_t totalBytes = 0;
};

class EntryDataWriter : public codec::DeflateIo {
 public:
  // pumpMessages runs after every output write; it raises to cancel.
  EntryDataWriter(TStream& source, TStream& output, ArchiveCipher& cipher, const std::string& password,
                  int32_t uncompressedSize, EntryProgress progress, std::function<void()> pumpMessages);

  uint16_t ReadInput(uint8_t* buf, uint16_t count) override;
  // ENotEnoughRoom when the output takes fewer bytes.
  void WriteOutput(uint8_t* buf, size_t size, size_t count) override;

  // Copies the whole source unchanged; returns the bytes copied.
  int64_t StoreCopy();

  int64_t BytesRead() const { return bytesRead_; }
  int64_t BytesWritten() const { return bytesWritten_; }

 private:
  TStream& source_;
  TStream& output_;
  ArchiveCipher& cipher_;
  std::string password_;
  int32_t uncompressedSize_;
  EntryProgress progress_;
  std::function<void()> pumpMessages_;
  int64_t bytesRead_ = 0;
  int64_t bytesWritten_ = 0;
};

}  // namespace datamend
