/*
 * Carries one entry's bytes between the source stream and the archive output, for the compressor
 * or for a stored copy. Each read updates the CRC and progress, and each write enciphers when a
 * password is set and throws ENotEnoughRoom on a short write.
 */
#include "writer/entry_data_writer.h"

#include <vector>

#include "lib/number_helpers.h"
#include "support/archive_errors.h"

namespace datamend {

EntryDataWriter::EntryDataWriter(TStream& source, TStream& output, ArchiveCipher& cipher,
                                 const std::string& password, int32_t uncompressedSize,
                                 EntryProgress progress, std::function<void()> pumpMessages)
    : source_(source),
      output_(output),
      cipher_(cipher),
      password_(password),
      uncompressedSize_(uncompressedSize),
      progress_(std::move(progress)),
      pumpMessages_(std::move(pumpMessages)) {}

uint16_t EntryDataWriter::ReadInput(uint8_t* buf, uint16_t count) {
  const int32_t n = source_.Read(buf, count);
  // A zero or failed read is reported as end of input.
  if (n <= 0) return 0;
  bytesRead_ += n;
  if (progress_.filePercent) {
    progress_.filePercent(PercentOf(uncompressedSize_, static_cast<int32_t>(bytesRead_)));
  }
  if (progress_.totalPercent && progress_.bytesDone != nullptr) {
    *progress_.bytesDone += n;
    progress_.totalPercent(PercentOf64(*progress_.bytesDone, progress_.totalBytes));
  }
  // The CRC covers the plain bytes, before compression and enciphering.
  cipher_.UpdateCrc(buf, static_cast<size_t>(n));
  return static_cast<uint16_t>(n);
}

void EntryDataWriter::WriteOutput(uint8_t* buf, size_t size, size_t count) {
  const size_t n = size * count;
  if (n == 0) return;
  // Enciphers the caller's buffer in place before it is written.
  if (!password_.empty()) cipher_.EncipherOutput(buf, static_cast<int32_t>(n), password_);
  const int32_t written = output_.Write(buf, static_cast<int32_t>(n));
  // A short write means the output is full and the entry cannot be finished.
  if (written < 0 || static_cast<size_t>(written) != n) throw ENotEnoughRoom();
  bytesWritten_ += written;
  // Runs after each write, so a cancel raised there stops the entry between writes.
  if (pumpMessages_) pumpMessages_();
}

int64_t EntryDataWriter::StoreCopy() {
  std::vector<uint8_t> chunk(kStoreChunkBytes);
  int64_t copied = 0;
  while (true) {
    // The 32768-byte chunk fits in uint16_t; the loop ends when ReadInput returns 0.
    const uint16_t n = ReadInput(chunk.data(), static_cast<uint16_t>(kStoreChunkBytes));
    if (n == 0) break;
    WriteOutput(chunk.data(), 1, n);
    copied += n;
  }
  return copied;
}

}  // namespace datamend
