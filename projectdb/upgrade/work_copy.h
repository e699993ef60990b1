#pragma once
// The copy of a project file that an upgrade works on. It lies in a
// working folder of its own beside the file (hidden, private, a scratch
// entry as scratch_entries.h tells), under the file's own name, so that the
// archive password rule treats it alike and the archive code's temporary
// files land in that folder too. It takes the file's place only when every
// step has succeeded, with the file's owner, group, mode, ACL and extended
// attributes wherever the caller may keep them (kept_ownership.h), and
// only while the file's name still holds the file it copied; until then
// the project file is
// not touched, and the folder goes with whatever it still holds. The
// project file stays locked against other upgrades for as long as the
// copy exists, and so does the upgraded file once it is in place: the next
// upgrade of it starts only when this one has ended, its backup copy and
// its clean-up included.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "upgrade/failure_text.h"
#include "upgrade/file_handle.h"
#include "upgrade/kept_ownership.h"
#include "upgrade/project_file_lock.h"
#include "upgrade/scratch_entries.h"

namespace projectdb {

class TWorkCopy {
 public:
  // What becomes of the project file's name when the copy is placed.
  enum class TPlacing {
    Replace,   // the copy takes the name (ReplaceOriginal)
    MoveAway,  // the copy gets another name and the file's goes (MoveToFreeName)
  };

  // Locks the project file `fileName` (GBK, accepted by the name check),
  // waiting for another upgrade of it to end (bounded, see
  // project_file_lock.h), removes the working folders that upgrades which
  // died left beside it (scratch_entries.h), and copies it. TUpgradeRefusal
  // when there is no such file (also when the upgrade waited for took it
  // away), it stayed in use, it is no regular file (a link is not
  // followed), the caller may not write it, for MoveAway the caller may
  // not take it from its folder, or the upgraded file, with the owner and
  // group the caller may give it and the file's mode and ACL, would shut
  // out the caller, the file's owner or its group's members
  // ("owner and mode cannot both be kept"); the project file is not
  // written then. EUpgradeError when the copy cannot be made.
  TWorkCopy(const std::string& fileName, TPlacing placing);
  ~TWorkCopy();
  TWorkCopy(const TWorkCopy&) = delete;
  TWorkCopy& operator=(const TWorkCopy&) = delete;

  // The copy's name in GBK (for the project database) and its file-system
  // path; the project file's file-system path.
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  const std::string& OriginalPath() const { return originalPath_; }
  // The project folder and the working folder by their names and paths,
  // for messages that must name the project file rather than its copy.
  TWorkingNames WorkingNames() const;
  // The project file's size when it was copied.
  int64_t OriginalSize() const { return originalSize_; }

  // Renames the copy over the project file.
  void ReplaceOriginal();
  // Moves the copy to the first name `nameFor`(n) (GBK; n = 0, 1, 2, ...)
  // that no file has, never replacing one, then removes the project file.
  // Returns the name taken. After either, the placed file's folder entry
  // is forced to disk when this object goes. Either refuses ("the project
  // file was replaced during the upgrade"), leaving the file at the
  // project file's name as it is, when that name no longer holds the file
  // that was locked and copied, as it was then: another program saved a
  // newer file there meanwhile (a file renamed over the name, or written
  // into the file, without the lock), or removed it. The check comes
  // right before the name is replaced or removed; a save in the
  // microseconds between the two is lost all the same.
  std::string MoveToFreeName(const std::function<std::string(uint64_t)>& nameFor);

 private:
  // Locks the copy, gives it the project file's owner, group and mode
  // where the caller may, and forces it to disk.
  void PrepareToPlace();
  // Whether the project file's name still holds the locked file, of the
  // size, modification time and status change time it had when it was
  // copied.
  bool NameHoldsTheCopiedFile() const;

  // Destroyed in reverse order: the working folder goes while the locks
  // are held.
  std::optional<TProjectFileLock> lock_;  // released after the copy is placed or removed
  TFileHandle placed_;                    // the copy, locked, from before it is placed
  std::optional<TScratchEntry> folder_;
  std::string originalName_;
  std::string originalPath_;
  std::string originalFolderName_;  // the folder part of originalName_ (empty or ending in a separator)
  std::string originalFolderPath_;  // the same as a file-system path
  std::string folderName_;          // the working folder, also once it is gone
  std::string folderPath_;
  std::string name_;
  std::string path_;
  std::string placedPath_;  // where the copy was placed, once it was
  int64_t originalSize_ = 0;
  std::optional<TKeptOwnership> kept_;  // what the placed copy keeps of the project file
};

}  // namespace projectdb
