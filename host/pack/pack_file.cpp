#include "pack/pack_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/pack_error.h"

namespace pack {

PackFile::PackFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseOsError(errno);
  struct stat st {};
  int error = 0;
  if (::fstat(fd_, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;  // what the first read would say
  }
  if (error != 0) {
    ::close(fd_);
    fd_ = -1;
    RaiseOsError(error);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  modifiedSeconds_ = st.st_mtim.tv_sec;
  modifiedNanoseconds_ = st.st_mtim.tv_nsec;
}

PackFile::~PackFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::span<const std::uint8_t> PackFile::Read(std::uint64_t offset, std::size_t length,
                                             std::vector<std::uint8_t>& block) {
  if (block.size() < length) block.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, block.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOsError(errno);
    }
    // The file ends before the length it had when it was opened.
    if (n == 0) RaiseReaderError(ERROR_INVALID_DATA);
    done += static_cast<std::size_t>(n);
  }
  // Checked after the read, so that a change made before or during it is
  // seen; one made later cannot touch the bytes already read.
  CheckUnchanged();
  return std::span<const std::uint8_t>(block).first(length);
}

void PackFile::CheckUnchanged() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) RaiseOsError(errno);
  if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != modifiedSeconds_ ||
      st.st_mtim.tv_nsec != modifiedNanoseconds_) {
    RaiseReaderError(ERROR_INVALID_DATA);
  }
}

}  // namespace pack
