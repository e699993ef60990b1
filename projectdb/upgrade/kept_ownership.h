#pragma once
// What an upgraded file keeps of the project file it takes the place of,
// as a careful copy does: its owner and its group wherever the caller may
// set them (a caller with root's rights: both; another caller: the group,
// when it belongs to that group) and its permission bits. A file whose
// owner cannot be kept becomes the caller's, with the group a new file of
// its folder gets where that one cannot be kept either.
#include <sys/stat.h>
#include <sys/types.h>

namespace projectdb {

class TKeptOwnership {
 public:
  // From the project file's status.
  explicit TKeptOwnership(const struct stat& original);

  // Whether a file the caller made (`made`: its status as made), once
  // given what is kept, is still one its caller may read and write; an
  // upgrade must not leave one that it could not upgrade again.
  bool LeavesCallerAccess(const struct stat& made) const;

  // Gives the file open at `fd` what is kept, the owner and group first
  // (a change of owner drops the set-user-ID and set-group-ID bits). False,
  // with errno, when that cannot be done.
  bool ApplyTo(int fd) const;

  mode_t Mode() const { return mode_; }

 private:
  uid_t owner_;
  gid_t group_;
  mode_t mode_;
  bool keepsOwner_;
  bool keepsGroup_;
};

}  // namespace projectdb
