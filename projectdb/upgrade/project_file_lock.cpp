#include "upgrade/project_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "upgrade/upgrade_errors.h"

namespace projectdb {
namespace {

using Clock = std::chrono::steady_clock;

// The lock is polled rather than waited for in the kernel, which a timeout
// cannot end. The pause between polls starts short, so that a holder that
// is nearly done is followed at once, and grows to a ceiling that keeps a
// long wait cheap.
constexpr std::chrono::milliseconds kFirstPause{2};
constexpr std::chrono::milliseconds kLongestPause{50};

std::string CannotOpen(const std::string& fileName) {
  return "Cannot open file \"" + fileName + "\". " + std::strerror(errno);
}

bool NoSuchFile(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Opens the file that stands at `path` now for reading and writing,
// refusing anything but a regular file the caller may write. The lock
// takes a descriptor open for writing: on NFS an flock is a byte-range
// lock of the server's, and an exclusive one needs it.
TFileHandle OpenRegularFile(const std::string& path, const std::string& fileName, struct stat& status) {
  // Not blocking on a pipe and not following a link: either is refused.
  TFileHandle file =
      TFileHandle::Made([&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (!file.Valid()) {
    const int error = errno;
    if (NoSuchFile(error)) throw TUpgradeRefusal("no such project file", fileName);
    if (error == ELOOP || error == EISDIR)
      throw TUpgradeRefusal("project file is not a regular file", fileName);
    if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) {
      // What stands there decides the reason: something other than a
      // regular file, or a file that may not be written.
      struct stat seen {};
      if (::lstat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        throw TUpgradeRefusal("project file is not a regular file", fileName);
      }
      if (error == EROFS || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        throw TUpgradeRefusal("project file is read-only", fileName);
      }
    }
    errno = error;
    throw EUpgradeError(CannotOpen(fileName));
  }
  if (::fstat(file.Get(), &status) != 0) throw EUpgradeError(CannotOpen(fileName));
  if (!S_ISREG(status.st_mode)) throw TUpgradeRefusal("project file is not a regular file", fileName);
  return file;
}

// Waits until no other open of the file holds the lock, until `deadline`
// at the latest: false when the lock was still held then.
bool WaitForLock(const TFileHandle& file, const std::string& fileName, Clock::time_point deadline) {
  Clock::duration pause = kFirstPause;
  for (;;) {
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      throw EUpgradeError("Cannot lock file \"" + fileName + "\". " + std::strerror(errno));
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }
}

}  // namespace

TProjectFileLock::TProjectFileLock(const std::string& path, const std::string& fileName) {
  // One limit for the whole wait, also when the file is opened again.
  const Clock::time_point deadline = Clock::now() + kLockWaitLimit;
  for (;;) {
    struct stat opened {};
    TFileHandle file = OpenRegularFile(path, fileName, opened);
    if (!WaitForLock(file, fileName, deadline)) throw TUpgradeRefusal("project file is in use", fileName);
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
