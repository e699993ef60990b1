#pragma once
// The name of a held descriptor for the calls that want a name (the
// *xattr calls on a descriptor opened with O_PATH): /proc/self/fd/N, which
// reaches the very file held, never whatever its path names now.
#include <cstdio>

namespace net {

class TProcFdName {
 public:
  explicit TProcFdName(int fd) { std::snprintf(name_, sizeof name_, "/proc/self/fd/%d", fd); }
  const char* c_str() const { return name_; }

 private:
  char name_[32];  // "/proc/self/fd/" and the digits of an int
};

}  // namespace net
