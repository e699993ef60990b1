#pragma once
// A growable byte buffer with a position: the stream through which table
// streams and profile texts are saved and loaded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace projectdb {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Copies up to out.size() bytes from the position on; answers the count.
  size_t Read(std::span<uint8_t> out);
  // Writes at the position, growing the buffer as needed.
  void Write(std::span<const uint8_t> in);

  size_t Position() const { return position_; }
  // A position past the end is allowed; the next write fills the gap with zeros.
  void SetPosition(size_t position) { position_ = position; }
  size_t Size() const { return bytes_.size(); }
  // Truncates or zero-extends; the position is kept within the new size.
  void SetSize(size_t size);
  void Clear() { SetSize(0); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace projectdb
