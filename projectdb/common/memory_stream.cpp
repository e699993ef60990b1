/*
 * Reads, writes and resizes a byte buffer at one shared position; a write extends the buffer to
 * its end, zero-filling any gap left by a position past the old size.
 */
#include "common/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace projectdb {

size_t MemoryStream::Read(std::span<uint8_t> out) {
  // A position past the end reads nothing, and this test keeps the subtraction below from wrapping
  // around.
  if (position_ >= bytes_.size()) return 0;
  const size_t count = std::min(out.size(), bytes_.size() - position_);
  std::memcpy(out.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

void MemoryStream::Write(std::span<const uint8_t> in) {
  // An empty write leaves the size alone even when the position lies past the end.
  if (in.empty()) return;
  const size_t end = position_ + in.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, in.data(), in.size());
  position_ = end;
}

void MemoryStream::SetSize(size_t size) {
  bytes_.resize(size);
  position_ = std::min(position_, size);
}

}  // namespace projectdb
