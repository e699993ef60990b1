/*
 * Keeps a byte block on the C heap; resize goes through reserve, which reallocates only when the
 * requested size exceeds the capacity.
 */
#include "stream/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace datamend {

ByteBuffer::ByteBuffer(std::span<const uint8_t> bytes) {
  resize(bytes.size());
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

void ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
}

void ByteBuffer::resize(size_t size) {
  // Growing from capacity 8 to size 9 reserves 16, so small appends one after another rarely
  // reallocate.
  if (size > capacity_) reserve(std::max(size, 2 * capacity_));
  size_ = size;
}

}  // namespace datamend
