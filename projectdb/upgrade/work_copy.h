#pragma once
// The copy of a project file that an upgrade works on. It lies in a
// working folder of its own beside the file (hidden, private, a scratch
// entry as scratch_entries.h tells), under the file's own name, so that the
// archive password rule treats it alike and the archive code's temporary
// files land in that folder too. It takes the file's place only when every
// step has succeeded, with the file's owner, group, mode, ACL and extended
// attributes wherever the caller may keep them (kept_ownership.h), and
// only while the file's name still holds the file it copied; until then
// the project file is not touched, and the folder goes with whatever it
// still holds. The project file stays locked against other upgrades for as
// long as the copy exists, and so does the upgraded file once it is in
// place: the next upgrade of it starts only when this one has ended, its
// backup copy and its clean-up included.
//
// The project file's folder and the working folder are opened once and
// held (held_folder.h): the file is locked, checked, copied, replaced and
// removed through them, and the project database and the archive code get
// the copy's name under /proc/thread-self/fd/ of the working folder, so their own
// opens and renames resolve through the folder that was made, wherever
// another user moves it or whatever it puts at its name.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "upgrade/failure_text.h"
#include "upgrade/file_copy.h"
#include "upgrade/file_handle.h"
#include "upgrade/kept_ownership.h"
#include "upgrade/project_file_lock.h"
#include "upgrade/project_file_name.h"
#include "upgrade/scratch_entries.h"

namespace projectdb {

class TWorkCopy {
 public:
  // What becomes of the project file's name when the copy is placed.
  enum class TPlacing {
    Replace,   // the copy takes the name (ReplaceOriginal)
    MoveAway,  // the copy gets another name and the file's goes (MoveToFreeName)
  };

  // Opens the project file's folder, locks the project file `file` (its
  // name accepted by the name check), waiting for another upgrade of it to
  // end (bounded, see project_file_lock.h), removes the working folders
  // that upgrades which died left beside it (scratch_entries.h), and
  // copies it. TUpgradeRefusal when there is no such file (also when the
  // upgrade waited for took it away), it stayed in use, it is no regular
  // file (a link is not followed), the caller may not write it, for
  // MoveAway the caller may not take it from its folder, the upgraded
  // file, with the owner and group the caller may give it and the file's
  // mode and ACL, would shut out the caller, the file's owner or its
  // group's members ("owner and mode cannot both be kept"), or, where /proc
  // is missing, another user may change what a folder on the path of the
  // file's folder holds; the project file is not written then. EUpgradeError when the copy cannot be made.
  TWorkCopy(const TProjectFileName& file, TPlacing placing);
  ~TWorkCopy();
  TWorkCopy(const TWorkCopy&) = delete;
  TWorkCopy& operator=(const TWorkCopy&) = delete;

  // The copy's name in GBK, for the project database.
  const std::string& Name() const { return name_; }
  // The project folder and the working folder by their names and paths,
  // for messages that must name the project file rather than its copy.
  TWorkingNames WorkingNames() const;
  // The project file's size when it was copied.
  int64_t OriginalSize() const { return originalSize_; }
  // The copy as the steps have left it, open for reading.
  TFileHandle OpenCopy() const;

  // Renames the copy over the project file.
  void ReplaceOriginal();
  // Moves the copy to the first converted name (TProjectFileName's
  // ConvertedEntry, n = 0, 1, 2, ...) that no file has, never replacing
  // one, then removes the project file. Returns the name taken (GBK).
  // After either, the project folder is forced to disk when this object
  // goes. Either refuses ("the project file was replaced during the
  // upgrade"), leaving the file at the project file's name as it is, when
  // that name no longer holds the file that was locked and copied, as it
  // was then: another program saved a newer file there meanwhile (a file
  // renamed over the name, or written into the file, without the lock), or
  // removed it. The check comes right before the name is replaced or
  // removed; a save in the microseconds between the two is lost all the
  // same.
  std::string MoveToFreeName();

 private:
  // The steps of the constructor, in the order they run.
  void OpenProjectFolder();
  void CheckMayReplace(TPlacing placing) const;
  void MakeWorkingFolder();
  void CopyProjectFile();

  // Locks the copy, gives it the project file's owner, group, mode, ACL
  // and attributes where the caller may, and forces it to disk.
  void PrepareToPlace();
  // Whether the project file's name still holds the locked file, of the
  // size, modification time, status change time and content it had when
  // it was copied. Throws when the file cannot be read again.
  bool NameHoldsTheCopiedFile() const;

  TProjectFileName file_;
  // Destroyed in reverse order: the working folder goes while the locks
  // are held, and the held project folder last.
  TFileHandle folder_;                    // the project file's folder, held
  std::optional<TProjectFileLock> lock_;  // released after the copy is placed or removed
  TFileHandle placed_;                    // the copy, locked, from before it is placed
  bool inPlace_ = false;                  // placed in the project folder
  std::optional<TScratchEntry> work_;     // the working folder
  std::string workFolderName_;            // its name for the database, in GBK and as a path
  std::string workFolderPath_;
  // Where /proc cannot name the held folders: the project folder's path
  // that no one else may change (held_folder.h), as a path and in GBK.
  std::optional<std::string> privatePath_;
  std::string privatePathName_;
  std::string name_;
  int64_t originalSize_ = 0;
  TFileContent copied_;                 // what the working copy was made from
  std::optional<TKeptOwnership> kept_;  // what the placed copy keeps of the project file
};

}  // namespace projectdb
