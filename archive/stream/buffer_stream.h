// A stream that buffers reads and writes over another stream, so that the
// archive code can move 30-byte headers, names and single bytes without a
// system call each.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stream/stream.h"

namespace datamend {

class TS_BufferStream : public TStream {
 public:
  using TNotifyEvent = std::function<void(TS_BufferStream& sender)>;

  // What the buffer holds.
  enum class State { Unknown = 0, Reading = 1, Writing = 2 };

  // inner is not owned and must outlive this stream.
  TS_BufferStream(TStream& inner, int32_t bufSize);
  // Writes pending bytes out; a failure there cannot be reported, so a
  // writer that must know calls FlushWrites first and looks at its result.
  ~TS_BufferStream() override;

  // Requests of a whole buffer or more that find the buffer empty pass
  // straight between the caller and the inner stream.
  int32_t Read(void* buffer, int32_t count) override;
  // Fewer than count when a flush of the buffer, or a write passed
  // straight on, was refused; the bytes of this request that were in the
  // refused buffer are not counted.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  // The logical size (the larger of the logical position and the inner
  // size); unlike a seek to the end it keeps the buffer.
  int64_t Size() override;

  virtual bool RefillBuffer();
  // True when the inner stream took every pending byte. The pending bytes
  // are dropped either way.
  virtual bool FlushWrites();
  // Pushes b back in front of the read position; EStreamError
  // "Putback overflow" when the buffer has no room in front.
  virtual void PutBack(uint8_t b);

  State BufferState() const { return state_; }
  // Set once any flush was refused; stays set.
  bool FlushFailed() const { return flushFailed_; }

  TNotifyEvent OnBufferRefilled;
  TNotifyEvent OnBufferFlushed;

 protected:
  virtual void NotifyRefilled();
  virtual void NotifyFlushed();

  TStream& inner_;
  bool flushOnDestroy_ = false;
  bool written_ = false;

 private:
  // current_ is kNotPositioned while the position is known only from the
  // inner stream.
  static constexpr int32_t kNotPositioned = -1;

  int64_t logicalOffset() const;
  int32_t BufferSize() const { return static_cast<int32_t>(buffer_.size()); }

  std::vector<uint8_t> buffer_;
  int32_t current_ = kNotPositioned;
  int32_t end_;
  State state_ = State::Unknown;
  bool flushFailed_ = false;
};

}  // namespace datamend
