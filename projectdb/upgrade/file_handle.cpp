#include "upgrade/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// A lock is polled rather than waited for in the kernel, which a deadline
// cannot end. The pause between polls starts short, so that a holder that
// is nearly done is followed at once, and grows to a ceiling that keeps a
// long wait cheap.
constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};

}  // namespace

TFileHandle TFileHandle::Duplicate() const {
  return TFileHandle(sys::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

TFileHandle::~TFileHandle() {
  Close();
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
  other.fd_ = -1;
  other.locked_ = false;
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

bool TFileHandle::Lock(Clock::time_point deadline) {
  Clock::duration pause = kFirstPause;
  for (;;) {
    if (sys::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }
}

void TFileHandle::Close() {
  if (fd_ < 0) return;
  const int error = errno;
  if (locked_) (void)sys::flock(fd_, LOCK_UN);
  (void)sys::close(fd_);
  fd_ = -1;
  locked_ = false;
  errno = error;
}

}  // namespace projectdb
