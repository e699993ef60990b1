#include "stream/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/exceptions.h"
#include "support/system_calls.h"
#include "support/unique_name.h"

namespace datamend {
namespace {

// New files get the usual permissions, narrowed by the process's umask.
constexpr mode_t kCreatePermissions = 0666;

// Tries at most this many names for a new file before it gives up: each
// is taken by chance hardly ever, so only a folder that someone keeps
// filling with the very names drawn runs out.
constexpr int kUniqueNameAttempts = 100;
constexpr mode_t kPrivateFile = 0600;

// Not blocking: a pipe or a device at the name is refused once it is open,
// not waited on.
int openFlags(uint16_t mode) {
  constexpr int kEvery = O_NONBLOCK | O_CLOEXEC;
  if (mode == fmCreate) return O_RDWR | O_CREAT | O_TRUNC | kEvery;
  switch (mode & kAccessMask) {
    case fmOpenWrite:
      return O_WRONLY | kEvery;
    case fmOpenReadWrite:
      return O_RDWR | kEvery;
    default:
      return O_RDONLY | kEvery;
  }
}

int openFile(const std::string& fileName, uint16_t mode) {
  int fd;
  do {
    fd = sys::open(fileName.c_str(), openFlags(mode), kCreatePermissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
  // A directory opens for reading here but is no file to read or write;
  // nor is a pipe or a device.
  struct stat st {};
  if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string reason = S_ISDIR(st.st_mode) ? "Is a directory" : "Not a regular file";
    sys::close(fd);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
  return fd;
}

}  // namespace

THandleStream::THandleStream(int fd) : fd_(fd) {
  const off_t here = sys::lseek(fd_, 0, SEEK_CUR);
  position_ = here < 0 ? 0 : here;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t n = sys::pread(fd_, out + total, static_cast<size_t>(count - total), position_ + total);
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
    const ssize_t n = sys::pwrite(fd_, in + total, static_cast<size_t>(count - total), position_ + total);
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
  if (sys::fstat(fd_, &st) != 0) throw EStreamError(std::string("Size error: ") + std::strerror(errno));
  return st.st_size;
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(openFile(fileName, mode)), fileName_(fileName) {}

TFileStream::TFileStream(int fd, std::string fileName) : THandleStream(fd), fileName_(std::move(fileName)) {}

std::unique_ptr<TFileStream> TFileStream::CreateUnique(const std::string& folder, const std::string& prefix) {
  const std::string lead = folder.empty() ? std::string() : folder.back() == '/' ? folder : folder + "/";
  int error = EEXIST;
  for (int attempt = 0; attempt < kUniqueNameAttempts && error == EEXIST; ++attempt) {
    std::string name = lead + prefix + UniqueNamePart();
    const int fd = sys::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd >= 0) return std::unique_ptr<TFileStream>(new TFileStream(fd, std::move(name)));
    error = errno == EINTR ? EEXIST : errno;
  }
  throw EFCreateError("Cannot create temporary file in \"" + folder + "\". " + std::strerror(error));
}

TFileStream::~TFileStream() {
  sys::close(fd_);
}

}  // namespace datamend
