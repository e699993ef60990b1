#pragma once
// Who besides this process's user may change a file or lead its name
// elsewhere. Root always may; anyone else may when they own the file or
// the folder it lies in, or may write that folder (unless the folder is
// sticky and both it and the file are the user's or root's, so that only
// they may rename or remove the file). An ACL needs no reading of its own:
// where a file has one, its group bits are the ACL's mask, which bounds
// every named user and group, so a write right any entry gives shows there.
#include <sys/stat.h>

namespace net {

// The file is this process's user's or root's.
bool OwnedByUserOrRoot(const struct stat& file);

// No one else may write the file itself: it is the user's or root's, and
// neither its group nor others may write it.
bool FileClosedToOthers(const struct stat& file);

// No one else may remove, rename or replace `entry` in `folder`, or lead
// its name elsewhere.
bool EntryClosedToOthers(const struct stat& folder, const struct stat& entry);

}  // namespace net
