#include "stream/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/exceptions.h"
#include "support/held_descriptors.h"

namespace datamend {
namespace {

// New files get the usual permissions, narrowed by the process's umask.
constexpr mode_t kCreatePermissions = 0666;

int openFlags(uint16_t mode) {
  if (mode == fmCreate) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  switch (mode & kAccessMask) {
    case fmOpenWrite:
      return O_WRONLY | O_CLOEXEC;
    case fmOpenReadWrite:
      return O_RDWR | O_CLOEXEC;
    default:
      return O_RDONLY | O_CLOEXEC;
  }
}

int openFile(const std::string& fileName, uint16_t mode) {
  int fd;
  do {
    fd = OpenMarked([&] { return ::open(fileName.c_str(), openFlags(mode), kCreatePermissions); });
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
  // A directory opens for reading here but is no file to read or write.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseMarked(fd);
    throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
  }
  return fd;
}

}  // namespace

THandleStream::THandleStream(int fd) : fd_(fd) {
  const off_t here = ::lseek(fd_, 0, SEEK_CUR);
  position_ = here < 0 ? 0 : here;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t n = ::pread(fd_, out + total, static_cast<size_t>(count - total), position_ + total);
    if (n < 0 && errno == EINTR) continue;
    // A failed read is no end of file: taken as one, a damaged disk would
    // make an archive look empty or cut short.
    if (n < 0) throw EReadError(std::string("Read error: ") + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<int32_t>(n);
  }
  position_ += total;
  return total;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t n = ::pwrite(fd_, in + total, static_cast<size_t>(count - total), position_ + total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int32_t>(n);
  }
  position_ += total;
  return total;
}

int64_t THandleStream::Seek(int64_t offset, int origin) {
  int64_t from = 0;
  switch (origin) {
    case soBeginning:
      break;
    case soCurrent:
      from = position_;
      break;
    case soEnd:
      from = Size();
      break;
    default:
      RaiseInvalidSeekOrigin(origin);
  }
  int64_t result = 0;
  if (__builtin_add_overflow(from, offset, &result) || result < 0) {
    throw EStreamError(std::string("Seek error: ") + std::strerror(EINVAL));
  }
  position_ = result;
  return position_;
}

int64_t THandleStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EStreamError(std::string("Size error: ") + std::strerror(errno));
  return st.st_size;
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(openFile(fileName, mode)), fileName_(fileName) {}

TFileStream::~TFileStream() {
  CloseMarked(fd_);
}

}  // namespace datamend
