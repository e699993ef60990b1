#include "pack/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/pack_error.h"

namespace pack {

MappedFile::MappedFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseOsError(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    Release();
    RaiseOsError(err);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // A zero length is handed to mmap as it stands so that an empty file fails
  // with the system's own code.
  // Populated up front: the checksum reads every byte before anything else.
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
  if (view == MAP_FAILED) {
    const int err = errno;
    Release();
    RaiseOsError(err);
  }
  data_ = static_cast<const std::uint8_t*>(view);
  size_ = size;
}

MappedFile::~MappedFile() {
  Release();
}

void MappedFile::Release() noexcept {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pack
