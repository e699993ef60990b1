#pragma once

// Test support: inputs whose size is the point of the test, made cheaply
// (sparse files, sparse shared-memory blocks, zlib streams of zeros), for
// the checks that the host's memory stays bounded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A zlib stream (RFC 1950) of `size` zero bytes, made in blocks.
std::vector<std::uint8_t> ZlibOfZeros(std::uint64_t size);

// A pack holding `bigName`, a compressed entry that inflates to `bigSize`
// zero bytes, followed by the files of `small` (name, content), stored.
void WritePackWithZeros(const std::string& path, const std::string& bigName, std::uint64_t bigSize,
                        const std::vector<std::pair<std::string, std::string>>& small);

// A file of `size` bytes that takes no room on disk (all zeros).
bool MakeSparseFile(const std::string& path, std::uint64_t size);

// A block of the shared-memory protocol made by hand under "/CM_IPC_
// FILEMAPPING_MAPPING_<id>": a header naming `window` and `payloadLength`,
// `blockSize` bytes in all (sparse: only what is written takes memory).
// The name is removed when the object goes.
class HandMadeBlock {
 public:
  HandMadeBlock(std::int32_t id, std::uint32_t window, std::uint32_t payloadLength, std::uint64_t blockSize);
  ~HandMadeBlock();
  HandMadeBlock(const HandMadeBlock&) = delete;
  HandMadeBlock& operator=(const HandMadeBlock&) = delete;

  bool Made() const { return fd_ >= 0; }
  // Writes `units` as UTF-16LE at the start of the payload.
  bool WriteText(std::u16string_view units);

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace testsupport
