#pragma once
// The scratch entries of upgrades: what an upgrade writes while it runs
// (its working folder beside the project file, its pending backup copy in
// the backup folder), each under a name of a fixed prefix and six
// characters, private, and locked (flock) by its upgrade from right after
// it made the entry until the entry is gone; and the scan that removes the
// entries of upgrades that died. The lock belongs to the open file, so an
// entry whose lock nobody holds is such a leftover, whatever became of the
// file its upgrade worked on; one whose lock is held is never touched.
// docs/datamend-upgrade.md tells what is removed and what holds on network
// shares.
//
// Every entry is made, found and removed through the held folder it lies
// in (held_folder.h), and a working folder's own content through the
// folder's descriptor: what another user does to the names meanwhile
// never leads the upgrade elsewhere.
//
// Every lock is a regular file's, taken through a descriptor open for
// writing: on a network share only such a lock reaches the server. A
// scratch file is its own lock file; a working folder's lock file lies in
// it under the name the folder was made with, which no file of the project
// folder can have while the working folder is there. A folder that another
// user renamed is still known by it; one moved to such a name without it
// is no working folder, and is never emptied.
#include <string>
#include <string_view>

#include "upgrade/file_handle.h"

namespace projectdb {

enum class TScratchKind { Folder, File };

// Removes the leftovers of kind `kind` and of the name `prefix` + six
// characters in the held `folder`. What cannot be removed stays, and so
// does everything in a folder the caller may not list.
void RemoveScratchLeftovers(const TFileHandle& folder, std::string_view prefix, TScratchKind kind);

// A scratch entry made and locked by this upgrade; removed with what it
// holds when its holder goes, unless it was renamed away.
class TScratchEntry {
 public:
  // Makes a new entry named `prefix` + six characters in the held
  // `folder`: a private folder (mode 0700) holding its lock file, or a
  // file of mode 0600 open for reading and writing. Then takes its lock.
  // On failure Valid() is false and errno tells why.
  TScratchEntry(const TFileHandle& folder, std::string_view prefix, TScratchKind kind);
  ~TScratchEntry();
  TScratchEntry(const TScratchEntry&) = delete;
  TScratchEntry& operator=(const TScratchEntry&) = delete;

  bool Valid() const { return lock_.Valid(); }
  // The file's descriptor, or the working folder's (opened for reading),
  // and its name in the folder.
  int Get() const { return entry_.Valid() ? entry_.Get() : lock_.Get(); }
  const TFileHandle& Handle() const { return entry_.Valid() ? entry_ : lock_; }
  const std::string& Name() const { return name_; }

  // Records, for a working folder, that its upgrade makes the file `name`
  // in it (the working copy): its lock file holds the name, so that the
  // folder, should its upgrade die, is cleared of that file too. What
  // else is ever removed from a working folder is its lock file and the
  // archive code's temporary files (lib/file_helpers.h): nothing of a
  // folder that someone else moved to its name. False with errno when it
  // cannot be recorded.
  bool Claim(const std::string& name);

  // Gives the file the name `target` in the same folder, replacing a file
  // or a link of that name (never writing through a link). The lock is
  // kept until the holder goes; nothing is removed then. False with errno
  // when the rename failed, or when the entry was not at its name before
  // it or at `target` after it.
  bool RenameTo(const std::string& target);

 private:
  TFileHandle folder_;  // the held folder it lies in
  TFileHandle entry_;   // a working folder (for a file: not used)
  TFileHandle lock_;    // the file, or the folder's lock file: holds the lock
  TScratchKind kind_;
  std::string name_;
  bool renamed_ = false;
};

}  // namespace projectdb
