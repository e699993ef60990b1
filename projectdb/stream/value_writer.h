#pragma once
// `TWriter`: writes tagged values into a stream through a buffer that is
// handed to the stream in whole pieces.
#include <cstdint>
#include <string_view>
#include <vector>

#include "stream/stream.h"  // the archive code's TMemoryStream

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
  void WriteBoolean(bool value);
  void WriteListBegin();
  void WriteListEnd();
  void FlushBuffer();

 private:
  void WriteTag(uint8_t tag) { WriteByte(tag); }
  void WriteByte(uint8_t byte) {
    if (used_ == buffer_.size()) FlushBuffer();
    buffer_[used_++] = byte;
  }
  void WriteBytes(const uint8_t* data, size_t size);
  void WriteLittleEndian(uint64_t value, int width);

  datamend::TMemoryStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

}  // namespace projectdb
