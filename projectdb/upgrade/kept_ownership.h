#pragma once
// What an upgraded file keeps of the project file it takes the place of:
// its owner and its group wherever the caller may set them (a caller with
// root's rights: both; another caller: the group, when it belongs to that
// group), its access ACL, its permission bits and the extended attributes
// that extended_attributes.h names. A file whose owner
// cannot be kept becomes the caller's, with the group a new file of its
// folder gets where that one cannot be kept either. The set-user-ID bit
// is kept only with the owner, the set-group-ID bit only with the owner
// and the group.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "upgrade/access_acl.h"

namespace projectdb {

class TKeptOwnership {
 public:
  // From the project file open at `fd` and its status. nullopt with errno
  // when its ACL cannot be read.
  static std::optional<TKeptOwnership> Of(int fd, const struct stat& original);

  // Whether a file the caller made (`made`: its status as made), once
  // given what is kept, leaves access to the project's content as it is
  // now: the caller may still read and write it (or it could not upgrade
  // it again); where the owner cannot be kept, the file's owner keeps the
  // read and write access it had, judged with the groups the system's
  // account databases give it (false when it has no account there, so that
  // its groups cannot be told); where the group cannot be
  // kept, the group's entry grants what the others' bits do and no more
  // than a named group's, so that nobody gains or loses by the change of
  // group.
  bool LeavesAccessAsItWas(const struct stat& made) const;

  // Gives the file open at `fd` what is kept: the extended attributes of
  // the project file, open at `original`, the owner and group (a change of
  // owner drops the set-ID bits), then the ACL (none, when the project file
  // has none, whatever the file got from its folder's default ACL), then
  // the permission bits. False, with errno, when that cannot be done.
  bool ApplyTo(int fd, int original) const;

 private:
  TKeptOwnership(const struct stat& original, TAccessAcl acl);

  // The permission bits, with the set-ID bits the file with the owner
  // `owner` and the group `group` may keep.
  mode_t ModeFor(uid_t owner, gid_t group) const;

  uid_t owner_;
  gid_t group_;
  mode_t mode_;
  TAccessAcl acl_;
  bool superUser_;  // the caller keeps the owner, and the group
  bool keepsGroup_;
};

}  // namespace projectdb
