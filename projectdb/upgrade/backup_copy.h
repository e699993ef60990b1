#pragma once
// The backup copy of an upgraded file, in the folder "Back/bak" below the
// calling program, named after the project file's base name + ".bak". It is
// written to a scratch file in that folder first (scratch_entries.h), locked
// for as long as it is pending, and replaces an older copy only when the
// upgrade completes, by a rename that replaces a link at that name rather
// than writing through it. A copy that cannot be made is left out
// silently: the upgrade does not depend on it.
//
// The copy is the caller's and private (mode 0600, no ACL), whoever owns
// the project file and whoever may read it: so it is never open to anyone
// the project file was closed to, by its own bits or by the folders on the
// way to it. The folders "Back" and "bak" that the upgrade makes are
// private too (0700); folders that exist are used as they are, but never
// through a link.
#include <optional>
#include <string>

#include "upgrade/scratch_entries.h"

namespace projectdb {

class TPendingBackup {
 public:
  // Copies the file `sourcePath` (a file-system path) for the project file
  // `fileName` (GBK) into a scratch file of the backup folder below
  // `programFolder`.
  TPendingBackup(const std::string& programFolder, const std::string& fileName,
                 const std::string& sourcePath);
  TPendingBackup(const TPendingBackup&) = delete;
  TPendingBackup& operator=(const TPendingBackup&) = delete;

  // Puts the copy in place, replacing an older one; failures go unreported.
  // The scratch file goes when this object does, unless it was put in
  // place.
  void Commit();

  // The backup folder below a program folder.
  static std::string FolderBelow(const std::string& programFolder);
  // Removes the scratch files that upgrades which died left in the backup
  // folder below `programFolder`.
  static void RemoveLeftovers(const std::string& programFolder);

 private:
  std::string target_;  // the copy's name in the backup folder; empty when nothing was written
  std::optional<TScratchEntry> copy_;
};

}  // namespace projectdb
