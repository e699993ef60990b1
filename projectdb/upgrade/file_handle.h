#pragma once
// A descriptor the upgrade holds, closed when its holder goes. Every one is
// marked (support/held_descriptors.h), so that a child forked without exec
// while the upgrade runs gives it up. A lock taken through it is let go
// before the descriptor is closed: a child that shares the open file all
// the same (forked in the moment between its open and its mark) then holds
// the lock no longer than this holder does.
#include <chrono>
#include <functional>

namespace projectdb {

class TFileHandle {
 public:
  using Clock = std::chrono::steady_clock;

  // Holds the descriptor that `open` makes (open, openat, mkostemp...);
  // invalid, errno telling why, when it answered -1.
  static TFileHandle Made(const std::function<int()>& open);

  TFileHandle() = default;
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
  explicit TFileHandle(int fd) : fd_(fd) {}

  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace projectdb
