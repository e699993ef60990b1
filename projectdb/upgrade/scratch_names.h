#pragma once
// What an upgrade writes while it runs (its working folder beside the
// project file, its pending backup copy in the backup folder) is a scratch
// entry: a name of a fixed prefix and six characters that make it unique,
// and an advisory lock (flock) that the upgrade holds from right after it
// made the entry until the entry is gone (an entry that another upgrade
// took for a leftover in between is made anew).
//
// The lock is always a regular file's, taken through a descriptor open for
// writing: on a network share only such a lock reaches the server, so
// every machine sharing the folder sees it (an exclusive flock on NFS
// needs a descriptor open for writing, and a folder's flock stays on the
// machine that takes it). A scratch file is its own lock file. A working
// folder's lock file lies in it under the folder's own name, which no file
// of the project folder can have while the working folder is there, so it
// is never the working copy. Scratch files and lock files stay private
// (mode 0600) while they are scratch entries, so whoever takes one for a
// leftover can open it for the lock.
//
// The lock belongs to the open file, so the system drops it when the
// upgrade dies, and a child forked without exec gives it up
// (held_descriptors.h). An entry of such a name whose lock nobody holds is
// therefore a leftover of an upgrade that died, whichever file that
// upgrade worked on and whatever became of the file since (a new inode
// once the copy took its place, a new name once it was converted); one
// whose lock is held belongs to a running upgrade and is never touched.
// The next upgrade that writes in the same folder removes the leftovers it
// can find there: only entries of the exact name pattern that belong to
// the caller's effective user, a folder with the files in it or a file of
// one link, links never followed. A working folder without its lock file
// (its upgrade died before it made one) gets one from whoever takes it for
// a leftover. A folder that cannot be listed keeps them. Each entry is
// removed and renamed through a descriptor of its folder that needs no
// read permission (O_PATH), so an upgrade always takes away what it made
// itself, listed or not.
//
// Where a file system keeps even regular files' locks on each machine
// (NFS mounted with "nolock" or "local_lock"), an upgrade on another
// machine sees no lock, and may take a running upgrade's entries for
// leftovers.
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
