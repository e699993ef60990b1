#pragma once
// Who may use a downloaded file that replaces nothing. The partial file
// is made for its owner alone, so that no one else ever holds it while it
// fills; the access a newly created file would have had (the folder's
// default ACL, or else the mode the process's umask leaves) is given to it
// only as it takes its place.

namespace net {

// Makes the file open at `fd` owner-only: no ACL (one that the folder's
// default ACL gave it at creation goes) and mode 0600. False, with errno
// set, when that cannot be made sure of.
bool MakeOwnerOnly(int fd);

// Gives the file open at `fd`, made in the folder held at `folderFd`, the
// ACL and mode a file created there with mode 0666 would have had.
// Nothing of this fails: where it cannot be done, the file stays
// owner-only.
void GiveNewFileAccess(int folderFd, int fd);

}  // namespace net
