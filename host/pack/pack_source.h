#pragma once
// The bytes of the pack being read: the pack file itself, read in bounded
// blocks, or a copy in memory. Nothing holds a pointer into a file's bytes,
// so a file cut short under the reader is a failed read, never a fault.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pack {

// Bytes read from a pack at a time: large enough that a big pack takes few
// reads, small enough to stay in the cache and keep memory flat.
inline constexpr std::size_t kReadBlock = 256 * 1024;

class PackSource {
 public:
  virtual ~PackSource() = default;

  virtual std::uint64_t Size() const noexcept = 0;

  // The length bytes at offset (which the caller keeps within Size()):
  // either a view of the source's own memory or block, resized to fit and
  // filled. The view is valid until the next Read into the same block.
  // Throws PackOsError when the bytes cannot be had as they were at the start.
  virtual std::span<const std::uint8_t> Read(std::uint64_t offset, std::size_t length,
                                             std::vector<std::uint8_t>& block) = 0;
};

// A pack held in memory; its views need no copy.
class MemorySource final : public PackSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const noexcept override { return bytes_.size(); }
  std::span<const std::uint8_t> Read(std::uint64_t offset, std::size_t length,
                                     std::vector<std::uint8_t>&) override {
    return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(offset), length);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pack
