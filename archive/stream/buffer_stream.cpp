#include "stream/buffer_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "stream/file_stream.h"
#include "support/exceptions.h"
#include "support/system_calls.h"

namespace datamend {

TS_BufferStream::TS_BufferStream(TStream& inner, int32_t bufSize)
    : inner_(inner),
      buffer_(static_cast<size_t>(std::max<int32_t>(bufSize, 1))),
      end_(static_cast<int32_t>(buffer_.size())) {}

TS_BufferStream::~TS_BufferStream() {
  try {
    if (state_ == State::Writing) FlushWrites();
  } catch (...) {
    // A destructor cannot report; FlushFailed() told the careful caller.
  }
  if (flushOnDestroy_ && written_) {
    if (auto* handle = dynamic_cast<THandleStream*>(&inner_)) sys::fsync(handle->Handle());
  }
}

int64_t TS_BufferStream::logicalOffset() const {
  switch (state_) {
    case State::Reading:
      return current_ - end_;
    case State::Writing:
      return current_;
    default:
      return 0;
  }
}

int32_t TS_BufferStream::Read(void* buffer, int32_t count) {
  // Small reads out of the read-ahead: the path of headers and single bytes.
  if (state_ == State::Reading && count > 0 && count <= end_ - current_) {
    std::memcpy(buffer, buffer_.data() + current_, static_cast<size_t>(count));
    current_ += count;
    return count;
  }
  if (state_ != State::Reading) {
    if (state_ == State::Writing) FlushWrites();
    current_ = end_;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (count > 0) {
    if (current_ == end_ && count >= BufferSize()) {
      // A whole buffer or more goes straight into the caller's memory:
      // through the buffer it would take one more copy and a system call
      // per buffer. Nothing is read ahead, so the position stays exact.
      const int32_t n = inner_.Read(out + total, count);
      if (n <= 0) break;
      total += n;
      count -= n;
      continue;
    }
    if (current_ == end_ && !RefillBuffer()) break;
    const int32_t n = std::min(end_ - current_, count);
    std::memcpy(out + total, buffer_.data() + current_, static_cast<size_t>(n));
    current_ += n;
    total += n;
    count -= n;
  }
  return total;
}

int32_t TS_BufferStream::Write(const void* buffer, int32_t count) {
  if (state_ != State::Writing) {
    // Give up the read-ahead: the inner stream goes back to where the
    // caller believes the stream stands.
    if (state_ == State::Reading) inner_.Seek(current_ - end_, soCurrent);
    current_ = 0;
    end_ = static_cast<int32_t>(buffer_.size());
    state_ = State::Unknown;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  while (count > 0) {
    if (current_ == 0 && count >= BufferSize()) {
      // Nothing waits in the buffer: a whole buffer or more goes to the
      // inner stream as it is, in order behind everything written before.
      const int32_t n = inner_.Write(in + total, count);
      total += std::max(n, 0);
      if (n != count) flushFailed_ = true;
      break;
    }
    const int32_t n = std::min(end_ - current_, count);
    std::memcpy(buffer_.data() + current_, in + total, static_cast<size_t>(n));
    current_ += n;
    total += n;
    count -= n;
    state_ = State::Writing;
    if (current_ == end_ && !FlushWrites()) {
      // The bytes of this request that sat in the refused buffer are lost:
      // leave them out of the count so the caller sees a short write.
      total -= n;
      break;
    }
  }
  written_ = true;
  return total;
}

int64_t TS_BufferStream::Seek(int64_t offset, int origin) {
  const int64_t cur = inner_.Position() + logicalOffset();
  int64_t target = 0;
  switch (origin) {
    case soBeginning:
      target = offset;
      break;
    case soCurrent:
      target = cur + offset;
      break;
    case soEnd: {
      // +N and -N both mean N bytes before the end.
      const uint64_t distance =
          offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
      target = Size() - static_cast<int64_t>(distance);
      break;
    }
    default:
      RaiseInvalidSeekOrigin(origin);
  }
  if (target == cur) return target;
  if (state_ == State::Writing && !FlushWrites()) throw Exception("\nSeek error");
  inner_.Seek(target, soBeginning);
  current_ = kNotPositioned;
  state_ = State::Unknown;
  return target;
}

int64_t TS_BufferStream::Size() {
  return std::max(inner_.Position() + logicalOffset(), inner_.Size());
}

bool TS_BufferStream::RefillBuffer() {
  const int32_t n = inner_.Read(buffer_.data(), static_cast<int32_t>(buffer_.size()));
  current_ = 0;
  end_ = std::max(n, 0);
  state_ = end_ > 0 ? State::Reading : State::Unknown;
  NotifyRefilled();
  return end_ > 0;
}

bool TS_BufferStream::FlushWrites() {
  // Only a write buffer holds bytes the inner stream has not seen.
  const int32_t pending = state_ == State::Writing ? current_ : 0;
  bool ok = true;
  if (pending > 0) ok = inner_.Write(buffer_.data(), pending) == pending;
  if (!ok) flushFailed_ = true;
  current_ = 0;
  state_ = State::Unknown;
  NotifyFlushed();
  return ok;
}

void TS_BufferStream::PutBack(uint8_t b) {
  if (current_ <= 0) throw EStreamError("Putback overflow");
  --current_;
  buffer_[static_cast<size_t>(current_)] = b;
}

void TS_BufferStream::NotifyRefilled() {
  if (OnBufferRefilled) OnBufferRefilled(*this);
}

void TS_BufferStream::NotifyFlushed() {
  if (OnBufferFlushed) OnBufferFlushed(*this);
}

}  // namespace datamend
