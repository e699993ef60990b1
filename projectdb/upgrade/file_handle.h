#pragma once
// A descriptor the upgrade holds, closed when its holder goes. Every one is
// marked (held_descriptors.h), so that a child forked without exec while
// the upgrade runs gives it up.
#include <functional>

namespace projectdb {

class TFileHandle {
 public:
  // Holds the descriptor that `make` makes (open, openat, mkostemp...),
  // marked so that no child forked meanwhile shares it (MakeMarked);
  // invalid, errno telling why, when it answered -1. Use this for every
  // descriptor that is or may be locked.
  static TFileHandle Made(const std::function<int()>& make);

  // Holds `fd`, one made otherwise (a duplicate, say).
  explicit TFileHandle(int fd = -1);
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up to another owner, which must not lock through
  // it.
  int Release();
  // Closes the descriptor now; errno is kept.
  void Close();

 private:
  struct TMarked {};
  TFileHandle(int fd, TMarked) : fd_(fd) {}

  int fd_;
};

}  // namespace projectdb
