#include "net/kept_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace net {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kUserPrefix = "user.";
// The kernel's ceilings on one value and on the list of a file's names
// (XATTR_SIZE_MAX, XATTR_LIST_MAX): nothing larger is read.
constexpr std::size_t kLargestValue = 1 << 16;
constexpr std::size_t kLargestNameList = 1 << 16;

// The value of attribute `name` of `path` into `value`; false when it has
// none, or it cannot be read.
bool ReadValue(const char* path, const char* name, std::string& value) {
  value.resize(kLargestValue);
  const ssize_t size = ::getxattr(path, name, value.data(), value.size());
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  return true;
}

}  // namespace

void KeepAclAndUserAttributes(const char* old, int fd) {
  try {
    std::string value;
    if (ReadValue(old, kAccessAcl, value)) {
      (void)::fsetxattr(fd, kAccessAcl, value.data(), value.size(), 0);
    } else {
      (void)::fremovexattr(fd, kAccessAcl);
    }
    std::string names(kLargestNameList, '\0');
    const ssize_t listed = ::listxattr(old, names.data(), names.size());
    if (listed <= 0) return;
    // Each name is followed by a NUL.
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
      const char* name = names.data() + at;
      at += std::strlen(name) + 1;
      if (std::strncmp(name, kUserPrefix, std::strlen(kUserPrefix)) != 0) continue;
      if (ReadValue(old, name, value)) (void)::fsetxattr(fd, name, value.data(), value.size(), 0);
    }
  } catch (const std::bad_alloc&) {
    // Left out, as anything else that cannot be copied.
  }
}

}  // namespace net
