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
// in the place of ours stays. A symbolic link on the way is followed only
// when no one but the user or root may have put it there.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/held_folder.h"

namespace net {

// One folder made: the held folder it was made in, its name there, and
// what it is, so that nothing else is removed in its place. Listed once,
// in the process's list, which alone holds `madeIn`: a folder's own
// descriptor closes as soon as the folder made in it is removed, before
// the folder itself goes, so that no removed folder stays held below the
// next one removed (the kernel would walk all of them again for each).
struct TMadeFolder {
  THeldFolderPtr madeIn;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

class TMadeFolders {
 public:
  // Walks to `folder` (ending with "/"), making the missing folders on the
  // way and recording those it makes. A link is followed (one name at a
  // time, as the system would, at most kMostLinks of them) only when it is
  // the user's or root's and lies in a folder no one else may change;
  // another throws std::system_error (EPERM) before anything more is made.
  // Throws std::system_error (ECANCELED once the process is ending) on any
  // failure; what it made is gone again then.
  explicit TMadeFolders(const std::string& folder);
  // Removes the folders it made, deepest first, while empty, unless kept.
  ~TMadeFolders();
  TMadeFolders(const TMadeFolders&) = delete;
  TMadeFolders& operator=(const TMadeFolders&) = delete;

  // The folder the walk ended in: the target's.
  const THeldFolderPtr& Target() const { return target_; }

  // No one but the user and root could change any folder the walk went
  // down through, or lead a name it followed elsewhere.
  bool WalkClosedToOthers() const { return closedToOthers_; }

  // Links followed before the walk gives up, as the system does.
  static constexpr int kMostLinks = 40;

  // The download completed: its folders stay.
  void Keep();

 private:
  void Walk(const std::string& folder);
  void Record(TMadeFolder folder);
  // Removes the folders made; one that could not be removed stays listed,
  // so that an end of the process tries it again.
  void RemoveMade();
  void Unlist(std::uint64_t key);

  // The folders made, in the order made, each with its key in the
  // process's list; these copies hold no folder.
  std::vector<std::pair<std::uint64_t, TMadeFolder>> made_;
  THeldFolderPtr target_;
  bool closedToOthers_ = true;
};

// For a process that ends itself: the folders downloads have made and may
// still remove. Taking them needs no memory, and removing them neither.
class TFoldersAtEnd {
 public:
  // Removes each folder that is still the one made and empty, deepest
  // first; called again once the partial files in them are gone. The
  // folder a removed one lay in is let go at once.
  void RemoveEmpty();
  // Waits until `until` at most for the walks making a folder now, and
  // takes the folders they made too.
  void TakeThoseBeingMade(std::chrono::steady_clock::time_point until);
  // Hands the folders it could not remove back to their downloads, which
  // remove them when they let go; called once the end is done with them.
  void GiveBack();

 private:
  friend TFoldersAtEnd TakeMadeFoldersBeforeTermination();
  std::map<std::uint64_t, TMadeFolder> folders_;  // keyed in the order made
};

// No download makes a folder afterwards. The caller removes them once the
// partial files in them are gone.
TFoldersAtEnd TakeMadeFoldersBeforeTermination();

}  // namespace net
