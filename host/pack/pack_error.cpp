#include "pack/pack_error.h"

#include <cerrno>
#include <cstring>

namespace pack {
namespace {

std::string SystemDescription(int code) {
  // strerror_r's GNU form may return a static string instead of filling buf.
  char buf[256] = {};
  return ::strerror_r(code, buf, sizeof buf);
}

std::string OsErrorMessage(int code) {
  return "System Error.  Code: " + std::to_string(code) + ".\n" + SystemDescription(code);
}

}  // namespace

PackOsError::PackOsError(int code) : PackError(OsErrorMessage(code)), code_(code) {}

void RaiseOsError(int code) {
  errno = code;
  throw PackOsError(code);
}

void RaiseFileError(const std::string& what, const std::string& path, int errnoValue) {
  throw PackFileError(what + " \"" + path + "\". " + SystemDescription(errnoValue));
}

}  // namespace pack
