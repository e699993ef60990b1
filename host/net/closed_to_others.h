#pragma once
// Who besides this process's user may change a file or lead its name
// elsewhere. Root always may; anyone else may when they own the file or
// the folder it lies in, or may write that folder (unless the folder is
// sticky and both it and the file are the user's or root's, so that only
// they may rename or remove the file). Write for the owning group shuts
// no one else out unless that group is the user's own private group (as
// a umask of 002 leaves on every file and folder the user makes): its id
// is the user's primary group's, its name is the user's, and it lists no
// other member. Where a file has an ACL, its group bits are the ACL's
// mask, which bounds every named user and group: group write with a named
// entry is open to others, whatever the group.
#include <sys/stat.h>

namespace net {

// The file is this process's user's or root's.
bool OwnedByUserOrRoot(const struct stat& file);

// No one else may write the file held at `fd` (`file` is what it is): it
// is the user's or root's, and neither others nor anyone but the user
// through its group may write it.
bool FileClosedToOthers(int fd, const struct stat& file);

// No one else may remove, rename or replace `entry` in the folder held at
// `folderFd` (`folder`), or lead its name elsewhere.
bool EntryClosedToOthers(int folderFd, const struct stat& folder, const struct stat& entry);

}  // namespace net
