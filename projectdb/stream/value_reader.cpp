/*
 * Reads the tagged value encoding from a memory stream through a byte buffer whose unread part is
 * the window from next_ to filled_. Inline header methods serve reads that the window already
 * holds. A miss goes to the out-of-line methods here, which either refill the window or read large
 * payloads from the stream directly. Each value is a tag byte followed by its payload. Because the
 * buffer reads ahead, the destructor moves the stream back to the first byte not consumed.
 */
#include "stream/value_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/errors.h"
#include "common/gbk_text.h"
#include "stream/extended_float.h"

namespace projectdb {

TReader::TReader(datamend::TMemoryStream& stream, size_t bufferSize) : stream_(stream), buffer_(bufferSize) {}

TReader::~TReader() {
  // The stream already sits past the whole buffered window. Position() subtracts the unconsumed
  // bytes, so code that reads the stream after this reader starts exactly at the next value.
  stream_.SetPosition(static_cast<int64_t>(Position()));
}

size_t TReader::ReadFromStream(uint8_t* out, size_t size) {
  // The stream counts in 32 bits; a larger request goes in pieces.
  constexpr size_t kMaxPiece = std::numeric_limits<int32_t>::max();
  size_t done = 0;
  while (done < size) {
    const auto piece = static_cast<int32_t>(std::min(size - done, kMaxPiece));
    const int32_t n = stream_.Read(out + done, piece);
    // A count of zero or less ends the loop with a short total; callers compare it with the size
    // they asked for and throw.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void TReader::Refill(size_t wanted) {
  const size_t kept = filled_ - next_;
  // Unconsumed bytes move to the front so that they count toward wanted. For example, a buffer of
  // 8 with next_ at 6 and filled_ at 8 keeps 2 bytes, then asks the stream for up to 6 more.
  if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + next_, kept);
  next_ = 0;
  filled_ = kept;
  filled_ += ReadFromStream(buffer_.data() + filled_, buffer_.size() - filled_);
  // The stream is asked for enough to fill the whole buffer, not just wanted bytes; only a stream
  // that ends first throws.
  if (filled_ < wanted) throw EReadError(kStreamReadError);
}

void TReader::ReadBytesBeyondBuffer(uint8_t* out, size_t size) {
  const size_t buffered = std::min(size, filled_ - next_);
  std::memcpy(out, buffer_.data() + next_, buffered);
  next_ += buffered;
  out += buffered;
  size -= buffered;
  if (size == 0) return;
  if (size >= buffer_.size()) {  // large payloads bypass the buffer
    if (ReadFromStream(out, size) != size) throw EReadError(kStreamReadError);
    return;
  }
  // After the buffered bytes were drained the window is empty, so Refill starts at offset 0 and
  // the requested bytes are the first size bytes of the buffer.
  Refill(size);
  std::memcpy(out, buffer_.data(), size);
  next_ = size;
}

uint64_t TReader::ReadLittleEndianBeyondBuffer(int width) {
  uint8_t bytes[8];
  ReadBytes(bytes, static_cast<size_t>(width));
  uint64_t value = 0;
  // The low byte comes first: bytes 0x34 0x12 with width 2 give 0x1234. width must not exceed 8,
  // the size of bytes.
  for (int i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

void TReader::ThrowReadError() {
  throw EReadError(kStreamReadError);
}

void TReader::ReadSignature() {
  uint8_t bytes[kStreamSignature.size()];
  ReadBytes(bytes, sizeof bytes);
  if (!std::equal(std::begin(bytes), std::end(bytes), kStreamSignature.begin())) {
    throw EReadError(kInvalidStreamFormat);
  }
}

TValueType TReader::NextValue() {
  if (next_ == filled_) Refill(1);
  return static_cast<TValueType>(buffer_[next_]);
}

int32_t TReader::ReadInteger() {
  return ReadIntegerOfType(static_cast<TValueType>(ReadByte()));
}

int32_t TReader::ReadIntegerOfType(TValueType tag) {
  switch (tag) {
    case TValueType::vaInt8:
      // The casts sign-extend, so a vaInt8 payload byte 0xFF reads as -1.
      return static_cast<int8_t>(ReadLittleEndian(1));
    case TValueType::vaInt16:
      return static_cast<int16_t>(ReadLittleEndian(2));
    case TValueType::vaInt32:
      return static_cast<int32_t>(ReadLittleEndian(4));
    default:
      throw EReadError(kInvalidPropertyValue);
  }
}

double TReader::ReadFloat() {
  const auto tag = static_cast<TValueType>(ReadByte());
  switch (tag) {
    case TValueType::vaExtended: {
      ExtendedBytes bytes;
      ReadBytes(bytes.data(), bytes.size());
      return ExtendedToDouble(bytes);
    }
    case TValueType::vaInt64:
      return static_cast<double>(static_cast<int64_t>(ReadLittleEndian(8)));
    default:
      return ReadIntegerOfType(tag);
  }
}

std::string TReader::ReadString() {
  std::string text;
  ReadString(text);
  return text;
}

void TReader::ReadString(std::string& out) {
  const auto tag = static_cast<TValueType>(ReadByte());
  // The size is 64 bits so that a vaWString count doubled to bytes cannot overflow: 0xFFFFFFFF
  // units become 8589934590 bytes.
  uint64_t size = 0;
  switch (tag) {
    case TValueType::vaString:
      size = ReadByte();
      break;
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      size = ReadLittleEndian(4);
      break;
    case TValueType::vaWString:
      size = ReadLittleEndian(4) * 2;  // code units of two bytes
      break;
    default:
      throw EReadError(kInvalidPropertyValue);
  }
  // A length larger than what the window and the stream still hold throws here, before any
  // std::string is sized from it.
  RequireBytes(size);
  auto convert = [&](std::string_view bytes) {
    if (tag == TValueType::vaUTF8String) {
      Utf8ToGbk(bytes, out);
    } else if (tag == TValueType::vaWString) {
      out = Utf16LeToGbk(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } else {
      out.assign(bytes);
    }
  };
  // next_ is advanced before conversion, but nothing refills the buffer in between, so the view
  // stays valid.
  if (size <= filled_ - next_) {  // the usual case: convert straight from the buffer
    const std::string_view view(reinterpret_cast<const char*>(buffer_.data() + next_),
                                static_cast<size_t>(size));
    next_ += static_cast<size_t>(size);
    convert(view);
    return;
  }
  // A longer string is first gathered into a temporary, which ReadBytes may fill partly from the
  // buffer and partly from the stream.
  std::string bytes(static_cast<size_t>(size), '\0');
  ReadBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  convert(bytes);
}

void TReader::ReadListBegin() {
  if (static_cast<TValueType>(ReadByte()) != TValueType::vaList) throw EReadError(kInvalidPropertyValue);
}

void TReader::ReadListEnd() {
  if (static_cast<TValueType>(ReadByte()) != TValueType::vaNull) throw EReadError(kInvalidPropertyValue);
}

bool TReader::EndOfList() {
  // This only peeks; ReadListEnd then consumes the vaNull.
  return NextValue() == TValueType::vaNull;
}

}  // namespace projectdb
