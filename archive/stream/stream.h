// The byte streams of the archive code: a small abstract stream with
// read/write/seek, and the in-memory stream through which members are
// extracted and stored.
#pragma once

#include <cstdint>
#include <span>

#include "stream/byte_buffer.h"

namespace datamend {

// Seek origins; numbered as callers pass them.
enum SeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes; fewer only at the end of the data or on an error.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Up to count bytes; fewer only when the medium refused the rest.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position. Origins other than the three raise an Exception.
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  virtual int64_t Size();
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source at its position (count 0: all of source
  // from its beginning); EReadError / EWriteError on a short transfer.
  int64_t CopyFrom(TStream& source, int64_t count);

 protected:
  TStream() = default;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  // A stream holding a copy of bytes, positioned at its start.
  explicit TMemoryStream(std::span<const uint8_t> bytes) : data_(bytes) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  // New bytes read as zeros.
  void SetSize(int64_t size);
  void Clear();
  // Room for the stream to grow to `capacity` bytes without moving.
  void Reserve(int64_t capacity);
  // Makes the stream at least Position() + n bytes long without setting the
  // new bytes, and returns the bytes from Position() on (valid until the
  // stream next grows). For a writer that fills them in place and then sets
  // the size back to what it wrote.
  uint8_t* ExtendAtPosition(int64_t n);
  std::span<const uint8_t> Data() const { return {data_.data(), data_.size()}; }
  std::span<uint8_t> Data() { return {data_.data(), data_.size()}; }

 private:
  // Lengthens the stream to `end` bytes; the bytes written next are left unset.
  void GrowTo(int64_t end);

  ByteBuffer data_;
  int64_t position_ = 0;
};

// Raises the base Exception "Invalid seek origin (%d)".
[[noreturn]] void RaiseInvalidSeekOrigin(int origin);

}  // namespace datamend
