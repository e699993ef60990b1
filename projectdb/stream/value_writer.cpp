/*
 * Writes the tagged value encoding into a memory stream, collecting bytes in a fixed buffer. The
 * buffer goes to the stream when the next bytes do not fit, when FlushBuffer is called, or when
 * the writer is destroyed. Integers take the narrowest tag that holds them and floats go out as
 * vaExtended. Text is written raw when it is ASCII and as UTF-8 otherwise.
 */
#include "stream/value_writer.h"

#include <cstring>
#include <limits>

#include "common/gbk_text.h"
#include "stream/extended_float.h"
#include "stream/value_type.h"

namespace projectdb {
namespace {

constexpr size_t kShortStringMax = 255;  // longest text a one-byte length can prefix

}  // namespace

TWriter::TWriter(datamend::TMemoryStream& stream, size_t bufferSize) : stream_(stream), buffer_(bufferSize) {}

TWriter::~TWriter() {
  // A failed final flush is swallowed because an exception may not leave a destructor; the
  // buffered bytes are then lost.
  try {
    FlushBuffer();
  } catch (...) {
    // Out of memory while growing the target: nothing more can be kept.
  }
}

void TWriter::FlushBuffer() {
  if (used_ == 0) return;
  stream_.WriteBuffer(buffer_.data(), static_cast<int32_t>(used_));  // the buffer is far below 2 GB
  used_ = 0;
}

void TWriter::WriteBytesInPieces(const uint8_t* data, size_t size) {
  while (size > 0) {
    // The buffer is flushed only when full, so every piece handed to the stream except the last is
    // a whole buffer.
    if (used_ == buffer_.size()) FlushBuffer();
    const size_t chunk = std::min(size, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data, chunk);
    used_ += chunk;
    data += chunk;
    size -= chunk;
  }
}

void TWriter::WriteSignature() {
  WriteBytes(kStreamSignature.data(), kStreamSignature.size());
}

void TWriter::WriteInteger(int32_t value) {
  // For example, 200 is outside the int8 range and goes out as vaInt16 then C8 00, while -5 takes
  // vaInt8 and the single byte FB.
  if (value >= std::numeric_limits<int8_t>::min() && value <= std::numeric_limits<int8_t>::max()) {
    WriteTag(Tag(TValueType::vaInt8));
    WriteLittleEndian(static_cast<uint64_t>(value), 1);
  } else if (value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max()) {
    WriteTag(Tag(TValueType::vaInt16));
    WriteLittleEndian(static_cast<uint64_t>(value), 2);
  } else {
    WriteTag(Tag(TValueType::vaInt32));
    WriteLittleEndian(static_cast<uint64_t>(value), 4);
  }
}

void TWriter::WriteFloat(double value) {
  WriteTag(Tag(TValueType::vaExtended));
  const ExtendedBytes bytes = DoubleToExtended(value);
  WriteBytes(bytes.data(), bytes.size());
}

void TWriter::WriteString(std::string_view gbk) {
  const auto* data = reinterpret_cast<const uint8_t*>(gbk.data());
  // ASCII text keeps its bytes: up to 255 bytes take the one-byte length, and longer text takes
  // the 4-byte one.
  if (IsAsciiText(gbk)) {
    if (gbk.size() <= kShortStringMax) {
      WriteTag(Tag(TValueType::vaString));
      WriteByte(static_cast<uint8_t>(gbk.size()));
    } else {
      WriteTag(Tag(TValueType::vaLString));
      WriteLittleEndian(gbk.size(), 4);
    }
    WriteBytes(data, gbk.size());
    return;
  }
  // The stored length is the UTF-8 byte count, not the GBK one.
  GbkToUtf8(gbk, utf8_);
  WriteTag(Tag(TValueType::vaUTF8String));
  WriteLittleEndian(utf8_.size(), 4);
  WriteBytes(reinterpret_cast<const uint8_t*>(utf8_.data()), utf8_.size());
}

}  // namespace projectdb
