#include "upgrade/project_file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/system_calls.h"
#include "upgrade/held_folder.h"
#include "upgrade/upgrade_errors.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

using Clock = TFileHandle::Clock;

std::string CannotOpen(const std::string& fileName) {
  return "Cannot open file \"" + fileName + "\". " + std::strerror(errno);
}

bool NoSuchFile(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Opens the file that stands at `entry` of `folder` now for reading and
// writing, refusing anything but a regular file the caller may write. The
// lock takes a descriptor open for writing: on NFS an flock is a byte-range
// lock of the server's, and an exclusive one needs it.
TFileHandle OpenRegularFile(const TFileHandle& folder, const std::string& entry,
                            const std::string& fileName) {
  // Not blocking on a pipe and not following a link: either is refused.
  TFileHandle file = OpenRegularFileIn(folder, entry, O_RDWR);
  if (file.Valid()) return file;
  const int error = errno;
  if (NoSuchFile(error)) throw TUpgradeRefusal("no such project file", fileName);
  if (error == ELOOP || error == EISDIR || error == EINVAL) {
    throw TUpgradeRefusal("project file is not a regular file", fileName);
  }
  if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) {
    // What stands there decides the reason: something other than a
    // regular file, or a file that may not be written.
    struct stat seen {};
    if (sys::fstatat(folder.Get(), entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(seen.st_mode)) {
      throw TUpgradeRefusal("project file is not a regular file", fileName);
    }
    if (error == EROFS || sys::faccessat(folder.Get(), entry.c_str(), W_OK, AT_EACCESS) != 0) {
      throw TUpgradeRefusal("project file is read-only", fileName);
    }
  }
  errno = error;
  throw EUpgradeError(CannotOpen(fileName));
}

}  // namespace

TProjectFileLock::TProjectFileLock(const TFileHandle& folder, const std::string& entry,
                                   const std::string& fileName) {
  // One limit for the whole wait, also when the file is opened again.
  const Clock::time_point deadline = Clock::now() + kLockWaitLimit;
  for (;;) {
    TFileHandle file = OpenRegularFile(folder, entry, fileName);
    if (!file.Lock(deadline)) {
      if (errno == EWOULDBLOCK) throw TUpgradeRefusal("project file is in use", fileName);
      throw EUpgradeError("Cannot lock file \"" + fileName + "\". " + std::strerror(errno));
    }
    // The holder this waited for may have replaced the file or taken it
    // away; only the file that still stands at the name is worked on.
    struct stat now {};
    if (sys::fstatat(folder.Get(), entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (NoSuchFile(errno)) throw TUpgradeRefusal("no such project file", fileName);
      throw EUpgradeError(CannotOpen(fileName));
    }
    if (sys::fstat(file.Get(), &status_) != 0) throw EUpgradeError(CannotOpen(fileName));
    if (SameInode(now, status_)) {
      file_ = std::move(file);
      return;
    }
  }
}

}  // namespace projectdb
