#pragma once
// Where extracted entry data go: a file on disk or a buffer in memory.

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of bytes or throws.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};

class VectorSink final : public ByteSink {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pack
