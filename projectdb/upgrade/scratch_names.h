#pragma once
// What an upgrade writes while it runs (its working folder beside the
// project file, its pending backup copy in the backup folder) is named
// after the project file it upgrades: a prefix, the file's identity (its
// device and inode, which it keeps until an upgrade completes), then six
// characters that make the name unique. An upgrade that dies leaves such
// entries behind. The next upgrade of the same file, once it holds the
// file's lock, knows that no upgrade of that file still runs (a running one
// holds the lock, and keeps the file open, so its identity is not taken by
// another file), and removes them. What other files' upgrades and other
// programs write carries another name and is never touched.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace projectdb {

// The identity of the project file `status` describes, as text for names.
std::string ScratchTag(const struct stat& status);

// The pattern for mkstemp or mkdtemp: `lead` (a file-system path: a folder
// ending in "/", possibly followed by the start of a name), `prefix`,
// `tag`, "-" and the six characters those functions fill in.
std::string ScratchPattern(std::string_view lead, std::string_view prefix, std::string_view tag);

// Removes every entry that mkstemp or mkdtemp can have made from `pattern`
// and that belongs to the caller's effective user: a file, or a folder with
// the files in it. Links are not followed. What cannot be removed stays.
void RemoveScratchLeftovers(const std::string& pattern);

// A folder made from a ScratchPattern (mode 0700), removed with the files
// in it when its holder goes.
class TScratchFolder {
 public:
  // On failure the path is empty and errno tells why.
  explicit TScratchFolder(std::string pattern);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  bool Valid() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace projectdb
