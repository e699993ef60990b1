#include "upgrade/extended_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// The kernel's limits on one attribute's value and on the list of a
// file's names (XATTR_SIZE_MAX, XATTR_LIST_MAX).
constexpr size_t kLargestValue = 1 << 16;
constexpr size_t kLargestNameList = 1 << 16;
// A value that grows between the call that sizes it and the one that reads
// it is read again, a few times at most.
constexpr int kReadAttempts = 4;

constexpr std::string_view kUserNamespace = "user.";
// The security labels that a file's copy keeps where the caller may set
// them (SELinux, Smack). Other attributes of the namespace are no labels:
// file capabilities, for one, would give a file of another owner rights.
constexpr std::string_view kSecurityLabels[] = {"security.selinux", "security.SMACK64"};

// Reads what `get` (a call of the getxattr or listxattr kind: a buffer and
// its size; a size of 0 answers the size needed) gives into `out`, at most
// `largest` bytes.
template <typename Get>
bool ReadSized(std::string& out, size_t largest, Get get) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    if (static_cast<size_t>(size) > largest) {
      errno = E2BIG;
      return false;
    }
    out.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  errno = ERANGE;
  return false;
}

bool IsSecurityLabel(std::string_view name) {
  return std::find(std::begin(kSecurityLabels), std::end(kSecurityLabels), name) != std::end(kSecurityLabels);
}

}  // namespace

bool NoSuchAttribute(int error) {
  return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

bool ReadAttribute(int fd, const char* name, std::string& value) {
  return ReadSized(value, kLargestValue,
                   [&](char* buffer, size_t size) { return sys::fgetxattr(fd, name, buffer, size); });
}

bool CopyKeptAttributes(int from, int to) {
  std::string names;
  if (!ReadSized(names, kLargestNameList,
                 [&](char* buffer, size_t size) { return sys::flistxattr(from, buffer, size); })) {
    return NoSuchAttribute(errno);
  }
  std::string value;
  // The list holds each name followed by a NUL.
  for (size_t at = 0; at < names.size();) {
    const size_t end = std::min(names.find('\0', at), names.size());
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    const bool user = name.compare(0, kUserNamespace.size(), kUserNamespace) == 0;
    if (!user && !IsSecurityLabel(name)) continue;
    const bool copied = ReadAttribute(from, name.c_str(), value) &&
                        sys::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
    // Gone since it was listed: nothing to keep.
    if (!copied && user && errno != ENODATA) return false;
  }
  return true;
}

}  // namespace projectdb
