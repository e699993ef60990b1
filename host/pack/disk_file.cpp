/*
 * Reads files with POSIX calls: FileSizeOf asks stat for a size and gives 0 on any failure, while
 * LoadWholeFile opens a descriptor that closes itself, sizes its buffer by fstat, and reads until
 * the buffer is full or the file ends, raising file errors with errno.
 */
#include "pack/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/pack_error.h"

namespace pack {
namespace {

// Holds one read-only descriptor and closes it on scope exit; a failed open leaves -1, which
// callers check through get().
class ReadFd {
 public:
  explicit ReadFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::uint64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  // Any stat failure, not only a missing file, answers 0.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::uint8_t> LoadWholeFile(const std::string& path) {
  ReadFd fd(path);
  if (fd.get() < 0) RaiseFileError("Cannot open file", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) RaiseFileError("Cannot read file", path, errno);
  // The size comes from the opened descriptor, so it belongs to the file actually being read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      RaiseFileError("Cannot read file", path, errno);
    }
    if (n == 0) break;  // the file shrank meanwhile: keep what is there
    done += static_cast<std::size_t>(n);
  }
  // Trims the buffer when the file shrank; a file that grew is read only up to its fstat size.
  bytes.resize(done);
  return bytes;
}

}  // namespace pack
