#pragma once
// A whole file mapped read-only. The file stays open for as long as the
// mapping lives.

#include <cstdint>
#include <span>
#include <string>

namespace pack {

class MappedFile {
 public:
  // Throws PackOsError with the system's code when the file cannot be opened
  // or mapped (an empty file cannot be mapped).
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  void Release() noexcept;

  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pack
