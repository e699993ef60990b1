#include "net/new_file_access.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "net/proc_fd_name.h"

namespace net {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr mode_t kOwnerOnly = 0600;
// What a program asks for when it creates a data file; the umask or the
// default ACL narrows it.
constexpr mode_t kCreateMode = 0666;
// The umask assumed where the process's cannot be read: the usual one.
constexpr mode_t kUsualUmask = 022;

// The kernel's ACL attribute: a 4-byte version, then 8-byte entries of a
// 16-bit tag, 16-bit permissions and a 32-bit id, all little-endian.
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
constexpr std::size_t kAclTagOffset = 0;
constexpr std::size_t kAclPermOffset = 2;
constexpr std::uint16_t kTagUserObj = 0x01;
constexpr std::uint16_t kTagGroupObj = 0x04;
constexpr std::uint16_t kTagMask = 0x10;
constexpr std::uint16_t kTagOther = 0x20;
// Enough for every ACL a folder's default may hold on the usual file
// systems; a larger one is not copied and the file stays owner-only.
constexpr std::size_t kLargestAcl = 4096;

std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Write16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t ProcessUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return kUsualUmask;
  char line[256];
  unsigned mask = kUsualUmask;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask) & 0777;
}

}  // namespace

bool MakeOwnerOnly(int fd) {
  if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) return false;
  return ::fchmod(fd, kOwnerOnly) == 0;
}

void GiveNewFileAccess(int folderFd, int fd) {
  std::array<unsigned char, kLargestAcl> acl{};
  const ssize_t size = ::getxattr(TProcFdName(folderFd).c_str(), kDefaultAcl, acl.data(), acl.size());
  if (size < 0) {
    if (errno == ENODATA || errno == EOPNOTSUPP) (void)::fchmod(fd, kCreateMode & ~ProcessUmask());
    return;
  }
  const auto length = static_cast<std::size_t>(size);
  if (length < kAclHeaderSize || (length - kAclHeaderSize) % kAclEntrySize != 0) return;
  // As the kernel makes a new file's ACL from the folder's default: the
  // owner, the mask (the owning group where there is no mask) and others
  // narrowed by the mode asked for; the named entries as they are.
  bool hasMask = false;
  for (std::size_t at = kAclHeaderSize; at < length; at += kAclEntrySize) {
    if (Read16(&acl[at + kAclTagOffset]) == kTagMask) hasMask = true;
  }
  mode_t mode = 0;
  for (std::size_t at = kAclHeaderSize; at < length; at += kAclEntrySize) {
    const std::uint16_t tag = Read16(&acl[at + kAclTagOffset]);
    unsigned char* perm = &acl[at + kAclPermOffset];
    int shift = -1;
    if (tag == kTagUserObj) shift = 6;
    if (tag == kTagMask || (tag == kTagGroupObj && !hasMask)) shift = 3;
    if (tag == kTagOther) shift = 0;
    if (shift < 0) continue;
    const auto narrowed = static_cast<std::uint16_t>(Read16(perm) & ((kCreateMode >> shift) & 07));
    Write16(perm, narrowed);
    mode |= static_cast<mode_t>(narrowed) << shift;
  }
  if (::fsetxattr(fd, kAccessAcl, acl.data(), length, 0) != 0) return;
  (void)::fchmod(fd, mode);
}

}  // namespace net
