#pragma once
// A descriptor the upgrade holds, closed when its holder goes. Every one is
// close-on-exec, so a program the caller starts holds none. A lock taken
// through it is let go before the descriptor is closed: a child forked
// without exec shares the open file, and so the lock, and must not keep it
// longer than this holder does. In a child that returned into an upgrade
// from a signal handler, it does nothing at all (working_process.h).
#include <chrono>

namespace projectdb {

class TFileHandle {
 public:
  using Clock = std::chrono::steady_clock;

  TFileHandle() = default;
  // Holds `fd`, what an open, openat or dup answered: invalid for -1 (errno
  // then tells why).
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // A second descriptor of the same open file (or folder), held apart;
  // invalid with errno when none can be had. It holds no lock of this one.
  TFileHandle Duplicate() const;

  // Takes the exclusive lock (flock) of the file once no other open of it
  // holds it, waiting until `deadline` at the latest. False with errno
  // when it was not taken: EWOULDBLOCK while another open still held it.
  bool Lock(Clock::time_point deadline);
  // The same without waiting.
  bool TryLock() { return Lock(Clock::time_point{}); }

  // Closes the descriptor now; errno is kept.
  void Close();

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace projectdb
