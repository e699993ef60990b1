#pragma once
// The folders a download makes for its target. They go again (each only
// while empty) unless the download completes: when it fails, and when the
// process ends first, however it ends. Only a folder that this process
// made itself (its own mkdir succeeded) is ever removed, and only while it
// is still that folder (the same device and inode, in the same folder it
// was made in, no link followed): a folder that was there already, that
// the path reached through "..", or that someone put in the place of ours
// stays.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {

// One folder made: where, and what it is, so that nothing else is removed
// in its place. Its path is the first `length` characters of the folder
// the download asked for, held once for all the folders made for it.
struct TMadeFolder {
  std::shared_ptr<const std::string> path;
  std::size_t length = 0;
  std::size_t nameStart = 0;  // before it: the folder it was made in
  dev_t device = 0;
  ino_t inode = 0;
  dev_t parentDevice = 0;
  ino_t parentInode = 0;
};

class TMadeFolders {
 public:
  // Makes `folder` (ending with "/") and the missing folders above it,
  // recording those it makes. Throws std::system_error (ECANCELED once the
  // process is ending); what it made is gone again then.
  explicit TMadeFolders(const std::string& folder);
  // Removes the folders it made, while empty, unless kept.
  ~TMadeFolders();
  TMadeFolders(const TMadeFolders&) = delete;
  TMadeFolders& operator=(const TMadeFolders&) = delete;

  // The download completed: its folders stay.
  void Keep();

 private:
  void Made(const TMadeFolder& folder);
  void RemoveMade();

  // In the order made, each with its key in the process's list.
  std::vector<std::pair<std::uint64_t, TMadeFolder>> made_;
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
