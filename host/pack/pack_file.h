#pragma once
// The pack file, open for reading for as long as the object lives. Its
// size and modification time are taken when it is opened, and every read
// checks them again: a pack that another process cuts short or rewrites
// meanwhile fails like a damaged pack instead of handing out a mix of old
// and new bytes.

#include <cstdint>
#include <string>

#include "pack/pack_source.h"

namespace pack {

class PackFile final : public PackSource {
 public:
  // Throws PackOsError with the system's code when the file cannot be opened
  // or is a folder.
  explicit PackFile(const std::string& path);
  ~PackFile() override;
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  std::uint64_t Size() const noexcept override { return size_; }
  // Reads at offset into block. Code 13 when the file no longer holds the
  // bytes or has been changed since it was opened; the system's code when
  // the read itself fails.
  std::span<const std::uint8_t> Read(std::uint64_t offset, std::size_t length,
                                     std::vector<std::uint8_t>& block) override;

 private:
  void CheckUnchanged() const;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modifiedSeconds_ = 0;
  std::int64_t modifiedNanoseconds_ = 0;
};

}  // namespace pack
