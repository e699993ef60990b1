#pragma once
// The hold an upgrade keeps on the project file it works on: an exclusive
// advisory lock (flock) on the file from its open until the upgrade has put
// its result in place. Another upgrade of the same file, in this process or
// another, waits for it and then opens the name again, so that it works on
// what the first left there: the upgraded file, or nothing when the first
// gave the file a new name. The lock belongs to the open file, so the
// system drops it when the holder closes it or dies: no lock outlives the
// upgrade that took it.
#include <sys/stat.h>

#include <string>

#include "upgrade/file_copy.h"

namespace projectdb {

class TProjectFileLock {
 public:
  // Opens the project file at `path` (its file-system path; `fileName` is
  // its GBK name for the messages) and waits for the lock. TUpgradeRefusal
  // when there is no such file (also when it went while this waited) or it
  // is no regular file (a link is not followed); EUpgradeError when it
  // cannot be opened or locked.
  TProjectFileLock(const std::string& path, const std::string& fileName);

  // The locked file, open for reading, and its status once locked.
  int Get() const { return file_.Get(); }
  const struct stat& Status() const { return status_; }

 private:
  TFileHandle file_;
  struct stat status_ {};
};

}  // namespace projectdb
