// The growable block of bytes behind a memory stream. It lives in a block
// of the C heap and grows with realloc: a large block is then moved by the
// system without copying its bytes or touching its pages again, where a
// vector would allocate anew, copy everything and free the old block at
// every doubling. Bytes it grows by are left unset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace datamend {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::span<const uint8_t> bytes);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // std::bad_alloc when the room cannot be had; the bytes stay as they were.
  void reserve(size_t capacity);
  // Growing leaves the new bytes unset and at least doubles the room, so
  // that appending costs little per byte.
  void resize(size_t size);
  // Empty, keeping the room.
  void clear() { size_ = 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace datamend
