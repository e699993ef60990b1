#include "upgrade/project_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "upgrade/upgrade_errors.h"

namespace projectdb {
namespace {

std::string CannotOpen(const std::string& fileName) {
  return "Cannot open file \"" + fileName + "\". " + std::strerror(errno);
}

bool NoSuchFile(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Opens the file that stands at `path` now, refusing anything but a
// regular file.
TFileHandle OpenRegularFile(const std::string& path, const std::string& fileName, struct stat& status) {
  // Not blocking on a pipe and not following a link: either is refused.
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) {
    if (NoSuchFile(errno)) throw TUpgradeRefusal("no such project file", fileName);
    if (errno == ELOOP) throw TUpgradeRefusal("project file is not a regular file", fileName);
    throw EUpgradeError(CannotOpen(fileName));
  }
  if (::fstat(file.Get(), &status) != 0) throw EUpgradeError(CannotOpen(fileName));
  if (!S_ISREG(status.st_mode)) throw TUpgradeRefusal("project file is not a regular file", fileName);
  return file;
}

// Waits until no other open of the file holds the lock. A signal that
// interrupts the wait does not end it: the holder's upgrade ends by itself,
// and a holder that dies lets go of the lock.
void WaitForLock(const TFileHandle& file, const std::string& fileName) {
  while (::flock(file.Get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    throw EUpgradeError("Cannot lock file \"" + fileName + "\". " + std::strerror(errno));
  }
}

}  // namespace

TProjectFileLock::TProjectFileLock(const std::string& path, const std::string& fileName) {
  for (;;) {
    struct stat opened {};
    TFileHandle file = OpenRegularFile(path, fileName, opened);
    WaitForLock(file, fileName);
    // The holder this waited for may have replaced the file or taken it
    // away; only the file that still stands at the name is worked on.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) {
      if (NoSuchFile(errno)) throw TUpgradeRefusal("no such project file", fileName);
      throw EUpgradeError(CannotOpen(fileName));
    }
    if (::fstat(file.Get(), &status_) != 0) throw EUpgradeError(CannotOpen(fileName));
    if (now.st_dev == status_.st_dev && now.st_ino == status_.st_ino) {
      file_ = std::move(file);
      return;
    }
  }
}

}  // namespace projectdb
