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
// through a link. The program's folder, Back and bak are each opened once
// and held (held_folder.h).
#include <optional>
#include <string>

#include "upgrade/file_handle.h"
#include "upgrade/scratch_entries.h"

namespace projectdb {

class TBackupFolder {
 public:
  // Holds the calling program's folder, opened and checked as
  // OpenCallingProgramFolder does (calling_program.h), and opens Back and
  // bak below it where they exist. Nothing is held where it cannot be had:
  // no backup copy is made then.
  TBackupFolder();

  // Removes the scratch files that upgrades which died left in bak.
  void RemoveLeftovers() const;
  // Back/bak, made where it is missing; invalid when it cannot be had
  // (Back or bak is a link or no folder, or cannot be made).
  const TFileHandle& Made();

 private:
  TFileHandle program_;
  TFileHandle back_;
  TFileHandle bak_;
};

class TPendingBackup {
 public:
  // Copies what `source` holds into a scratch file of `folder`, to become
  // the backup copy `basePath` + ".bak" (`basePath`: the project file's
  // base name in its file-system form).
  TPendingBackup(TBackupFolder& folder, const std::string& basePath, const TFileHandle& source);
  TPendingBackup(const TPendingBackup&) = delete;
  TPendingBackup& operator=(const TPendingBackup&) = delete;

  // Puts the copy in place, replacing an older one; failures go unreported.
  // The scratch file goes when this object does, unless it was put in
  // place.
  void Commit();

 private:
  const TFileHandle* folder_ = nullptr;  // bak, held by the TBackupFolder
  std::string target_;                   // the copy's name in bak; empty when nothing was written
  std::optional<TScratchEntry> copy_;
};

}  // namespace projectdb
