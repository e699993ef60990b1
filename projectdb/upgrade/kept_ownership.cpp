#include "upgrade/kept_ownership.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "upgrade/extended_attributes.h"

namespace projectdb {
namespace {

constexpr mode_t kPermissionBits = 07777;
// May give files away and read and write any file (CAP_CHOWN,
// CAP_DAC_OVERRIDE).
constexpr uid_t kSuperUser = 0;
// Read and write, as one class of the permission bits holds them.
constexpr mode_t kReadWrite = 06;
constexpr int kOwnerShift = 6;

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

std::optional<TKeptOwnership> TKeptOwnership::Of(int fd, const struct stat& original) {
  auto acl = TAccessAcl::Read(fd);
  if (!acl) return std::nullopt;
  return TKeptOwnership(original, std::move(*acl));
}

TKeptOwnership::TKeptOwnership(const struct stat& original, TAccessAcl acl)
    : owner_(original.st_uid),
      group_(original.st_gid),
      mode_(original.st_mode & kPermissionBits),
      acl_(std::move(acl)),
      keepsOwner_(::geteuid() == kSuperUser),
      keepsGroup_(keepsOwner_ || CallerBelongsTo(original.st_gid)) {}

bool TKeptOwnership::LeavesAccessAsItWas(const struct stat& made) const {
  const uid_t caller = ::geteuid();
  if (caller == kSuperUser) return true;  // keeps both
  const uid_t owner = keepsOwner_ ? owner_ : made.st_uid;
  const gid_t group = keepsGroup_ ? group_ : made.st_gid;
  if (!acl_.Permits(caller, CallerBelongsTo, owner, group, mode_, kReadWrite)) return false;
  if (owner != owner_) {
    const mode_t had = (mode_ >> kOwnerShift) & kReadWrite;
    const auto inItsGroup = [&](gid_t g) { return g == group_; };
    if (!acl_.Permits(owner_, inItsGroup, owner, group, mode_, had)) return false;
  }
  if (group != group_) {
    const mode_t grants = acl_.OwningGroupBits(mode_) & kReadWrite;
    if (grants != (mode_ & kReadWrite)) return false;
    for (const mode_t named : acl_.NamedGroupBits(mode_)) {
      if ((grants & ~named) != 0) return false;
    }
  }
  return true;
}

mode_t TKeptOwnership::ModeFor(uid_t owner, gid_t group) const {
  mode_t mode = mode_;
  if (owner != owner_) mode &= ~(S_ISUID | S_ISGID);
  if (group != group_) mode &= ~S_ISGID;
  return mode;
}

bool TKeptOwnership::ApplyTo(int fd, int original) const {
  struct stat now {};
  if (!CopyKeptAttributes(original, fd) || ::fstat(fd, &now) != 0) return false;
  const uid_t owner = keepsOwner_ && now.st_uid != owner_ ? owner_ : static_cast<uid_t>(-1);
  const gid_t group = keepsGroup_ && now.st_gid != group_ ? group_ : static_cast<gid_t>(-1);
  // Only what differs is changed: a file system that keeps no owners
  // (all files of one user) takes no change at all.
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
    if (::fchown(fd, owner, group) != 0 || ::fstat(fd, &now) != 0) return false;
  }
  // The mode goes last: it sets the ACL's owner, mask and other entries,
  // which the project file's mode and ACL hold alike.
  return acl_.WriteTo(fd) && ::fchmod(fd, ModeFor(now.st_uid, now.st_gid)) == 0;
}

}  // namespace projectdb
