#pragma once
// The hold an upgrade keeps on the project file it works on: an exclusive
// advisory lock (flock) on the file from its open until the upgrade has put
// its result in place. Another upgrade of the same file, in this process or
// another, waits for it and then opens the name again, so that it works on
// what the first left there: the upgraded file, or nothing when the first
// gave the file a new name. The lock belongs to the open file, so the
// system drops it when the holder closes it or dies: no lock outlives the
// upgrade that took it. The wait is bounded: a holder that keeps the lock
// longer (a stuck program, or the caller itself through a descriptor of
// its own) makes the upgrade give up rather than hang its caller.
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "upgrade/file_handle.h"

namespace projectdb {

// How long an upgrade waits for another holder of its project file. Long
// enough for an ordinary upgrade of the same file to finish first; short
// enough that a caller on its window thread is answered while its user
// still waits for it.
inline constexpr std::chrono::seconds kLockWaitLimit{5};

class TProjectFileLock {
 public:
  // Opens the project file, the entry `entry` (its file-system name) of
  // the held `folder` (`fileName` is its GBK name for the messages), for
  // reading and writing, and waits for the lock, at most kLockWaitLimit.
  // TUpgradeRefusal when there is no such file (also when it went while
  // this waited), it is no regular file (a link is not followed), the
  // caller may not write it ("project file is read-only") or another
  // holder kept the lock past the limit ("project file is in use");
  // EUpgradeError when it cannot be opened or locked.
  TProjectFileLock(const TFileHandle& folder, const std::string& entry, const std::string& fileName);

  // The locked file, open for reading and writing, and its status once
  // locked.
  int Get() const { return file_.Get(); }
  const TFileHandle& Handle() const { return file_; }
  const struct stat& Status() const { return status_; }

 private:
  TFileHandle file_;
  struct stat status_ {};
};

}  // namespace projectdb
