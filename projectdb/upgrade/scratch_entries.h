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
// Every lock is a regular file's, taken through a descriptor open for
// writing: on a network share only such a lock reaches the server. A
// scratch file is its own lock file; a working folder's lock file lies in
// it under the folder's own name, which no file of the project folder can
// have while the working folder is there.
#include <string>
#include <string_view>

#include "upgrade/file_handle.h"

namespace projectdb {

enum class TScratchKind { Folder, File };

// Removes the leftovers of kind `kind` and of the name `prefix` + six
// characters in the folder at the file-system path `folderPath` (empty for
// the current folder; it may end in "/"). What cannot be removed stays.
void RemoveScratchLeftovers(const std::string& folderPath, std::string_view prefix, TScratchKind kind);

// A scratch entry made and locked by this upgrade; removed with what it
// holds when its holder goes, unless it was renamed away.
class TScratchEntry {
 public:
  // Makes a new entry named `prefix` + six characters in the folder at
  // `folderPath` (as for RemoveScratchLeftovers): a private folder (mode
  // 0700) holding its lock file, or a file of mode 0600 open for reading
  // and writing. Then takes its lock. On failure Valid() is false and
  // errno tells why.
  TScratchEntry(const std::string& folderPath, std::string_view prefix, TScratchKind kind);
  ~TScratchEntry();
  TScratchEntry(const TScratchEntry&) = delete;
  TScratchEntry& operator=(const TScratchEntry&) = delete;

  bool Valid() const { return lock_.Valid(); }
  // The file's descriptor, or the folder's (opened for reading), and its
  // file-system path: `folderPath`, "/" where it needs one, and its name.
  int Get() const { return entry_.Valid() ? entry_.Get() : lock_.Get(); }
  const std::string& Path() const { return path_; }

  // Gives the file the name `target` in the same folder, replacing a file
  // or a link of that name (never writing through a link). The lock is
  // kept until the holder goes; nothing is removed then. False with errno
  // when the rename failed.
  bool RenameTo(const std::string& target);

 private:
  TFileHandle folder_;  // the folder it lies in (O_PATH)
  TFileHandle entry_;   // a working folder (for a file: not used)
  TFileHandle lock_;    // the file, or the folder's lock file: holds the lock
  TScratchKind kind_;
  std::string name_;
  std::string path_;
  bool renamed_ = false;
};

}  // namespace projectdb
