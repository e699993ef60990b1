#pragma once
// `TReader`: reads tagged values from a stream through a buffer. Every
// length read from the stream is checked against the bytes that are left
// before anything is allocated for it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stream/stream.h"  // the archive code's TMemoryStream
#include "stream/value_type.h"

namespace projectdb {

class TReader {
 public:
  TReader(datamend::TMemoryStream& stream, size_t bufferSize);
  // Leaves the stream right after the last byte consumed.
  ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // "Stream read error" when fewer than four bytes, "Invalid stream format"
  // when they are not the signature.
  void ReadSignature();
  // The next tag, not consumed.
  TValueType NextValue();
  int32_t ReadInteger();
  double ReadFloat();
  // Text in the ANSI code page.
  std::string ReadString();
  // The same into `out`, whose storage is reused.
  void ReadString(std::string& out);
  // Consumes exactly one byte: vaTrue is true, any other byte false.
  bool ReadBoolean() { return static_cast<TValueType>(ReadByte()) == TValueType::vaTrue; }
  void ReadListBegin();
  void ReadListEnd();
  // True when the next tag is vaNull; nothing is consumed.
  bool EndOfList();

  // Position in the stream of the next byte to be consumed.
  size_t Position() const { return static_cast<size_t>(stream_.Position()) - (filled_ - next_); }

 private:
  uint8_t ReadByte() {
    if (next_ == filled_) Refill(1);
    return buffer_[next_++];
  }
  // Values are small: one that is buffered is copied straight out.
  void ReadBytes(uint8_t* out, size_t size) {
    if (size <= filled_ - next_) {
      std::memcpy(out, buffer_.data() + next_, size);
      next_ += size;
    } else {
      ReadBytesBeyondBuffer(out, size);
    }
  }
  void ReadBytesBeyondBuffer(uint8_t* out, size_t size);
  // Reads up to `size` bytes from the stream itself; the count read.
  size_t ReadFromStream(uint8_t* out, size_t size);
  // The value of an integer whose tag is already read; any other tag is refused.
  int32_t ReadIntegerOfType(TValueType tag);
  uint64_t ReadLittleEndian(int width) {
    if (filled_ - next_ < static_cast<size_t>(width)) return ReadLittleEndianBeyondBuffer(width);
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= uint64_t{buffer_[next_ + static_cast<size_t>(i)]} << (8 * i);
    next_ += static_cast<size_t>(width);
    return value;
  }
  uint64_t ReadLittleEndianBeyondBuffer(int width);
  // Makes at least `wanted` bytes available in the buffer (wanted <= buffer size).
  void Refill(size_t wanted);
  size_t BytesLeft() const {
    return (filled_ - next_) +
           static_cast<size_t>(stream_.Size() - std::min(stream_.Size(), stream_.Position()));
  }
  // A length read from the stream, refused before any allocation when the
  // stream cannot hold it.
  void RequireBytes(uint64_t size) const {
    if (size > filled_ - next_ && size > BytesLeft()) ThrowReadError();
  }
  [[noreturn]] static void ThrowReadError();

  datamend::TMemoryStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
  size_t filled_ = 0;
};

}  // namespace projectdb
