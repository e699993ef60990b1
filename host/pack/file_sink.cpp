#include "pack/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/pack_error.h"
#include "pack/unfinished_files.h"

namespace pack {
namespace {
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process umask
}  // namespace

FileSink::FileSink(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd_ < 0) RaiseFileError("Cannot create file", path_, errno);
}

FileSink::FileSink(FileSink&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), unfinished_(other.unfinished_) {
  other.fd_ = -1;
  other.unfinished_ = false;
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
  Finished();
}

void FileSink::Finished() noexcept {
  if (!unfinished_) return;
  unfinished_ = false;
  FinishUnfinishedFile(path_);
}

void FileSink::Write(std::span<const std::uint8_t> bytes) {
  // The process is ending: the unpack must not hold its end.
  if (unfinished_ && UnpackingStopped()) RaiseFileError("Cannot write file", path_, ECANCELED);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError("Cannot write file", path_, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void FileSink::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  const int error = ::close(fd) != 0 && errno != EINTR ? errno : 0;
  Finished();
  if (error != 0) RaiseFileError("Cannot write file", path_, error);
}

void FileSink::Empty() noexcept {
  // The entry's own error is what gets reported; a failure here adds nothing.
  if (unfinished_ && UnpackingStopped()) {
    ::unlink(path_.c_str());  // a cut-short file goes with the process's end
  } else if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    return;
  }
  Finished();
}

}  // namespace pack
