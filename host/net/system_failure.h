#pragma once
// How the download code reports a failed system call: the error and what
// it was done to.
#include <string>
#include <system_error>

namespace net {

[[noreturn]] inline void ThrowSystemError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace net
