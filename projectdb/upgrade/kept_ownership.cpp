#include "upgrade/kept_ownership.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace projectdb {
namespace {

constexpr mode_t kPermissionBits = 07777;
// May give files away and read and write any file (CAP_CHOWN,
// CAP_DAC_OVERRIDE).
constexpr uid_t kSuperUser = 0;
// Read and write, as one class of the permission bits holds them.
constexpr mode_t kReadWrite = 06;
constexpr int kOwnerShift = 6;
constexpr int kGroupShift = 3;

// Whether the caller belongs to `group`: its effective group or one of its
// supplementary groups.
bool CallerBelongsTo(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace

TKeptOwnership::TKeptOwnership(const struct stat& original)
    : owner_(original.st_uid),
      group_(original.st_gid),
      mode_(original.st_mode & kPermissionBits),
      keepsOwner_(::geteuid() == kSuperUser),
      keepsGroup_(keepsOwner_ || CallerBelongsTo(original.st_gid)) {}

bool TKeptOwnership::LeavesCallerAccess(const struct stat& made) const {
  const uid_t caller = ::geteuid();
  if (caller == kSuperUser) return true;
  const uid_t owner = keepsOwner_ ? owner_ : made.st_uid;
  const gid_t group = keepsGroup_ ? group_ : made.st_gid;
  // The permission bits of one class apply: the owner's, else the group's,
  // else the others'.
  const int shift = owner == caller ? kOwnerShift : CallerBelongsTo(group) ? kGroupShift : 0;
  return ((mode_ >> shift) & kReadWrite) == kReadWrite;
}

bool TKeptOwnership::ApplyTo(int fd) const {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  const uid_t owner = keepsOwner_ && now.st_uid != owner_ ? owner_ : static_cast<uid_t>(-1);
  const gid_t group = keepsGroup_ && now.st_gid != group_ ? group_ : static_cast<gid_t>(-1);
  // Only what differs is changed: a file system that keeps no owners
  // (all files of one user) takes no change at all.
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      ::fchown(fd, owner, group) != 0) {
    return false;
  }
  return ::fchmod(fd, mode_) == 0;
}

}  // namespace projectdb
