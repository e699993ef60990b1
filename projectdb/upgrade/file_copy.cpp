#include "upgrade/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "crypto/crc32.h"
#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// Large enough that a 20 MB project file takes a few hundred reads.
constexpr size_t kCopyBlock = 1 << 16;

// Writes at `at` rather than at the descriptor's offset, which whoever
// shares the open file could move.
bool WriteAll(int fd, const char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = sys::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Reads everything `fd` holds from its start, a block at a time, and hands
// each block with its position to `take`, which answers false to stop.
// The size read and the CRC-32 of the bytes go to `content`. On failure
// (of a read, or of `take`): false, with errno telling why.
template <typename Take>
bool ReadBlocks(int fd, TFileContent& content, Take take) {
  std::vector<char> block(kCopyBlock);
  uint32_t crc = datamend::kCrcStart;
  off_t at = 0;
  for (;;) {
    const ssize_t n = sys::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!take(block.data(), static_cast<size_t>(n), at)) return false;
    crc = datamend::CrcUpdate(crc, reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(n));
    at += n;
  }
  content = {at, ~crc};
  return true;
}

}  // namespace

bool CopyFileContents(int from, int to, TFileContent* copied) {
  TFileContent content;
  if (!ReadBlocks(from, content,
                  [&](const char* data, size_t size, off_t at) { return WriteAll(to, data, size, at); })) {
    return false;
  }
  if (copied != nullptr) *copied = content;
  return sys::fsync(to) == 0;
}

bool ReadFileContent(int fd, TFileContent& content) {
  return ReadBlocks(fd, content, [](const char*, size_t, off_t) { return true; });
}

}  // namespace projectdb
