#pragma once
// The copy of a project file that an upgrade works on. It lies beside the
// file, under a hidden name with the same extension (so the archive
// password rule treats it alike), and takes the file's place only when
// every step has succeeded; until then the project file is not touched,
// and a copy that is not placed is removed. The project file stays locked
// against other upgrades for as long as the copy exists.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "upgrade/project_file_lock.h"

namespace projectdb {

class TWorkCopy {
 public:
  // Locks the project file `fileName` (GBK, accepted by the name check),
  // waiting for another upgrade of it to end, and copies it.
  // TUpgradeRefusal when there is no such file (also when the upgrade
  // waited for took it away), it is no regular file (a link is not
  // followed) or the caller may not write it; EUpgradeError when the copy
  // cannot be made.
  explicit TWorkCopy(const std::string& fileName);
  ~TWorkCopy();
  TWorkCopy(const TWorkCopy&) = delete;
  TWorkCopy& operator=(const TWorkCopy&) = delete;

  // The copy's name in GBK (for the project database) and its file-system
  // path; the project file's file-system path.
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  const std::string& OriginalPath() const { return originalPath_; }
  // The project file's size and permission bits when it was copied.
  int64_t OriginalSize() const { return originalSize_; }
  mode_t OriginalMode() const { return originalMode_; }

  // Renames the copy over the project file.
  void ReplaceOriginal();
  // Moves the copy to the first name `nameFor`(n) (GBK; n = 0, 1, 2, ...)
  // that no file has, never replacing one, then removes the project file.
  // Returns the name taken.
  std::string MoveToFreeName(const std::function<std::string(uint64_t)>& nameFor);

 private:
  // Gives the copy the project file's permissions and forces it to disk.
  void PrepareToPlace();

  std::optional<TProjectFileLock> lock_;  // released after the copy is placed or removed
  std::string originalName_;
  std::string originalPath_;
  std::string name_;
  std::string path_;
  int64_t originalSize_ = 0;
  mode_t originalMode_ = 0;
  bool placed_ = false;
};

}  // namespace projectdb
