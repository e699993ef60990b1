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

}  // namespace

bool CopyFileContents(int from, int to, TFileContent* copied) {
  std::vector<char> block(kCopyBlock);
  uint32_t crc = datamend::kCrcStart;
  off_t at = 0;
  for (;;) {
    const ssize_t n = sys::pread(from, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(to, block.data(), static_cast<size_t>(n), at)) return false;
    if (copied != nullptr) {
      crc = datamend::CrcUpdate(crc, reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(n));
    }
    at += n;
  }
  if (copied != nullptr) *copied = {at, ~crc};
  return sys::fsync(to) == 0;
}

bool ReadFileContent(int fd, TFileContent& content) {
  std::vector<char> block(kCopyBlock);
  uint32_t crc = datamend::kCrcStart;
  off_t at = 0;
  for (;;) {
    const ssize_t n = sys::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crc = datamend::CrcUpdate(crc, reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(n));
    at += n;
  }
  content = {at, ~crc};
  return true;
}

}  // namespace projectdb
