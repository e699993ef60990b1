#pragma once
// What a downloaded file takes over from the file it replaces besides its
// owner, group and mode: the access ACL and the "user." extended
// attributes, so that replacing a file neither widens nor narrows who may
// use it. Security labels and file capabilities stay behind: new content
// from the network gains no rights the old file had.

namespace net {

// Gives the new file open at `fd` the access ACL and the "user."
// attributes of the regular file that `old` names (a name under
// /proc/self/fd/ of the old file's held descriptor, so that nothing is
// looked up in its folder again), as far as the file systems and the
// caller allow; the new file keeps no ACL where the old file had none.
// Nothing of this fails: what cannot be copied is left out. The mode is
// set afterwards, which sets the ACL's mask as the old mode did.
void KeepAclAndUserAttributes(const char* old, int fd);

}  // namespace net
