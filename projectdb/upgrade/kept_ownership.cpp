#include "upgrade/kept_ownership.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/system_calls.h"
#include "upgrade/extended_attributes.h"
#include "upgrade/file_modes.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// Room for one account's record in the password database; grown when an
// entry needs more.
constexpr size_t kAccountRecordBytes = 1024;
constexpr size_t kLargestAccountRecord = 1 << 20;
// Groups one user may belong to, at first; grown as getgrouplist asks.
constexpr int kFirstGroupCount = 32;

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

// The groups the user `user` belongs to, as the system's account databases
// tell: its own group and every group that lists it. None when the user
// has no account there, so that nothing can be told of its groups.
std::optional<std::vector<gid_t>> GroupsOf(uid_t user) {
  // The account databases are files too.
  if (!datamend::InWorkingProcess()) return std::nullopt;
  std::vector<char> record(kAccountRecordBytes);
  struct passwd account {};
  struct passwd* found = nullptr;
  for (;;) {
    const int error = ::getpwuid_r(user, &account, record.data(), record.size(), &found);
    if (error != ERANGE || record.size() >= kLargestAccountRecord) break;
    record.resize(record.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  std::vector<gid_t> groups(kFirstGroupCount);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    if (count <= static_cast<int>(groups.size())) return std::nullopt;
    groups.resize(static_cast<size_t>(count));
  }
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
      superUser_(::geteuid() == kSuperUser),
      keepsGroup_(superUser_ || CallerBelongsTo(original.st_gid)) {}

bool TKeptOwnership::LeavesAccessAsItWas(const struct stat& made) const {
  if (superUser_) return true;  // keeps both
  const uid_t caller = ::geteuid();
  const uid_t owner = made.st_uid;  // the caller: only root keeps the owner
  const gid_t group = keepsGroup_ ? group_ : made.st_gid;
  if (!acl_.Permits(caller, CallerBelongsTo, owner, group, mode_, kReadWrite)) return false;
  if (owner != owner_) {
    // The owner becomes one of the others, a named user or a member of
    // its groups: it must keep what its owner's bits gave it. Whose groups
    // cannot be told cannot be judged.
    const auto ownersGroups = GroupsOf(owner_);
    if (!ownersGroups) return false;
    const auto inItsGroups = [&](gid_t g) {
      return std::find(ownersGroups->begin(), ownersGroups->end(), g) != ownersGroups->end();
    };
    const mode_t had = (mode_ >> kOwnerShift) & kReadWrite;
    if (!acl_.Permits(owner_, inItsGroups, owner, group, mode_, had)) return false;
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
  if (!CopyKeptAttributes(original, fd) || sys::fstat(fd, &now) != 0) return false;
  const uid_t owner = superUser_ && now.st_uid != owner_ ? owner_ : static_cast<uid_t>(-1);
  const gid_t group = keepsGroup_ && now.st_gid != group_ ? group_ : static_cast<gid_t>(-1);
  // Only what differs is changed: a file system that keeps no owners
  // (all files of one user) takes no change at all.
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
    if (sys::fchown(fd, owner, group) != 0 || sys::fstat(fd, &now) != 0) return false;
  }
  // The mode goes last: it sets the ACL's owner, mask and other entries,
  // which the project file's mode and ACL hold alike.
  return acl_.WriteTo(fd) && sys::fchmod(fd, ModeFor(now.st_uid, now.st_gid)) == 0;
}

}  // namespace projectdb
