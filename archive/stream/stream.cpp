#include "stream/stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/exceptions.h"

namespace datamend {
namespace {

// Pieces in which CopyFrom moves data; large enough to keep calls few.
constexpr int32_t kCopyChunk = 64 * 1024;

}  // namespace

void RaiseInvalidSeekOrigin(int origin) {
  throw Exception("Invalid seek origin (" + std::to_string(origin) + ")");
}

int64_t TStream::Size() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kCopyChunk)));
  const int64_t total = count;
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(chunk.size())));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return total;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, Size() - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  GrowTo(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  int64_t target = 0;
  switch (origin) {
    case soBeginning:
      target = offset;
      break;
    case soCurrent:
      target = position_ + offset;
      break;
    case soEnd:
      target = Size() + offset;
      break;
    default:
      RaiseInvalidSeekOrigin(origin);
  }
  // A position before the start is refused so that no read can reach in
  // front of the data.
  if (target < 0) throw EStreamError("Invalid stream position");
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  const size_t oldSize = data_.size();
  data_.resize(static_cast<size_t>(size));
  if (data_.size() > oldSize) std::memset(data_.data() + oldSize, 0, data_.size() - oldSize);
  position_ = std::min(position_, size);
}

void TMemoryStream::Reserve(int64_t capacity) {
  const auto wanted = static_cast<size_t>(std::max<int64_t>(capacity, 0));
  if (wanted <= data_.capacity()) return;
  // At least double: members appended one after another each reserve a
  // little more, and exact steps would move the whole stream every time.
  data_.reserve(std::max(wanted, 2 * data_.capacity()));
}

uint8_t* TMemoryStream::ExtendAtPosition(int64_t n) {
  if (n < 0) throw EStreamError("Invalid stream size");
  GrowTo(position_ + n);
  return data_.data() + position_;
}

void TMemoryStream::GrowTo(int64_t end) {
  const auto oldSize = static_cast<int64_t>(data_.size());
  if (end <= oldSize) return;
  data_.resize(static_cast<size_t>(end));
  // A position past the end leaves a gap, which reads as zeros.
  if (position_ > oldSize) std::memset(data_.data() + oldSize, 0, static_cast<size_t>(position_ - oldSize));
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

}  // namespace datamend
