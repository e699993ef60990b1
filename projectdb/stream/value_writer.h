#pragma once
// `TWriter`: writes tagged values into a stream through a buffer that is
// handed to the stream in whole pieces.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.h"  // the archive code's TMemoryStream
#include "stream/value_type.h"

namespace projectdb {

class TWriter {
 public:
  TWriter(datamend::TMemoryStream& stream, size_t bufferSize);
  // Flushes what is still buffered, so bytes written before a failure stay.
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void WriteSignature();
  // Smallest of vaInt8, vaInt16, vaInt32 that holds the value.
  void WriteInteger(int32_t value);
  void WriteFloat(double value);
  // `gbk` is text in the ANSI code page; non-ASCII text goes out as UTF-8.
  void WriteString(std::string_view gbk);
  void WriteBoolean(bool value) { WriteTag(Tag(value ? TValueType::vaTrue : TValueType::vaFalse)); }
  void WriteListBegin() { WriteTag(Tag(TValueType::vaList)); }
  void WriteListEnd() { WriteTag(Tag(TValueType::vaNull)); }
  void FlushBuffer();

 private:
  static constexpr uint8_t Tag(TValueType type) { return static_cast<uint8_t>(type); }
  void WriteTag(uint8_t tag) { WriteByte(tag); }
  void WriteByte(uint8_t byte) {
    if (used_ == buffer_.size()) FlushBuffer();
    buffer_[used_++] = byte;
  }
  // Values are small: one that fits is copied straight into the buffer.
  void WriteBytes(const uint8_t* data, size_t size) {
    if (size <= buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, data, size);
      used_ += size;
    } else {
      WriteBytesInPieces(data, size);
    }
  }
  void WriteBytesInPieces(const uint8_t* data, size_t size);
  // The buffer always holds more than eight bytes.
  void WriteLittleEndian(uint64_t value, int width) {
    if (buffer_.size() - used_ < static_cast<size_t>(width)) FlushBuffer();
    for (int i = 0; i < width; ++i) buffer_[used_++] = static_cast<uint8_t>(value >> (8 * i));
  }

  datamend::TMemoryStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  std::string utf8_;  // the UTF-8 form of the text being written, reused
};

}  // namespace projectdb
