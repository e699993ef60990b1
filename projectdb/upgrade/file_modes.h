#pragma once
// Users and permission bits as the upgrade's file steps judge them, in one
// place for every file that needs them.
#include <sys/types.h>

namespace projectdb {

// May give files away, read and write any file and remove any file from
// any folder (CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER).
inline constexpr uid_t kSuperUser = 0;

// The permission bits of a mode, the set-ID and sticky bits included.
inline constexpr mode_t kPermissionBits = 07777;
// Where the owner's and the group's three bits lie in a mode.
inline constexpr int kOwnerShift = 6;
inline constexpr int kGroupShift = 3;
// Read and write, as one class of the permission bits holds them.
inline constexpr mode_t kReadWrite = 06;

// What the upgrade writes before it takes its place (a working copy, a
// scratch file, a lock file) and the folders it makes: its caller's alone.
// Made with these modes, such an entry gives nobody else anything even in
// a folder with a default ACL: the ACL's mask is cut to the group bits, 0.
inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateFolder = 0700;

}  // namespace projectdb
