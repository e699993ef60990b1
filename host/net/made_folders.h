#pragma once
// The way to a download's target folder, and the folders a download makes
// on it. The path is walked once, one name at a time from a held folder,
// and the target's folder is held at the end of the walk: nothing after
// looks a path up again. The folders made go again (each only while
// empty) unless the download completes: when it fails, and when the
// process ends first, however it ends. Only a folder that this process
// made itself (its own mkdirat succeeded) is ever removed, and only while
// it is still that folder: the same device and inode under its name in
// the held folder it was made in, no link followed. A folder that was
// there already, that the path reached through "..", or that someone put
// in the place of ours stays.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/held_folder.h"

namespace net {

// One folder made: the held folder it was made in, its name there, and
// what it is, so that nothing else is removed in its place.
struct TMadeFolder {
  THeldFolderPtr madeIn;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

class TMadeFolders {
 public:
  // Walks to `folder` (ending with "/"), making the missing folders on the
  // way and recording those it makes. Throws std::system_error (ECANCELED
  // once the process is ending); what it made is gone again then.
  explicit TMadeFolders(const std::string& folder);
  // Removes the folders it made, deepest first, while empty, unless kept.
  ~TMadeFolders();
  TMadeFolders(const TMadeFolders&) = delete;
  TMadeFolders& operator=(const TMadeFolders&) = delete;

  // The folder the walk ended in: the target's.
  const THeldFolderPtr& Target() const { return target_; }

  // The download completed: its folders stay.
  void Keep();

 private:
  void Record(TMadeFolder folder);
  // Removes the folders made; one that could not be removed stays listed,
  // so that an end of the process tries it again.
  void RemoveMade();
  void Unlist(std::uint64_t key);

  // In the order made, each with its key in the process's list.
  std::vector<std::pair<std::uint64_t, TMadeFolder>> made_;
  THeldFolderPtr target_;
};

// For a process that ends itself: the folders downloads have made and may
// still remove. Taking them needs no memory, and removing them neither.
class TFoldersAtEnd {
 public:
  // Removes each folder that is still the one made and empty, deepest
  // first; called again once the partial files in them are gone.
  void RemoveEmpty() const;

 private:
  friend TFoldersAtEnd TakeMadeFoldersBeforeTermination();
  std::map<std::uint64_t, TMadeFolder> folders_;  // keyed in the order made
};

// No download makes a folder afterwards. The caller removes them once the
// partial files in them are gone.
TFoldersAtEnd TakeMadeFoldersBeforeTermination();

}  // namespace net
