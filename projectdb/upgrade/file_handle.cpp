#include "upgrade/file_handle.h"

#include <cerrno>

#include "upgrade/held_descriptors.h"

namespace projectdb {

TFileHandle TFileHandle::Made(const std::function<int()>& make) {
  return TFileHandle(MakeMarked(make), TMarked{});
}

TFileHandle::TFileHandle(int fd) : fd_(fd) {
  Mark(fd_);
}

TFileHandle::~TFileHandle() {
  Close();
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int TFileHandle::Release() {
  const int fd = fd_;
  Unmark(fd);
  fd_ = -1;
  return fd;
}

void TFileHandle::Close() {
  if (fd_ < 0) return;
  const int error = errno;
  CloseMarked(fd_);
  fd_ = -1;
  errno = error;
}

}  // namespace projectdb
