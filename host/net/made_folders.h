#pragma once
// The folders a download makes for its target. They go again (each only
// while empty) unless the download completes: when it fails, and when the
// process ends first, however it ends.
#include <string>
#include <vector>

namespace net {

class TMadeFolders {
 public:
  // Makes `folder` (ending with "/") and the missing folders above it,
  // recording those it makes. Throws std::filesystem::filesystem_error, or
  // std::system_error once the process is ending; what it made is gone
  // again then.
  explicit TMadeFolders(const std::string& folder);
  // Removes the folders it made, while empty, unless kept.
  ~TMadeFolders();
  TMadeFolders(const TMadeFolders&) = delete;
  TMadeFolders& operator=(const TMadeFolders&) = delete;

  // The download completed: its folders stay.
  void Keep();

 private:
  std::vector<std::string> made_;  // deepest first
};

// For a process that ends itself: the folders downloads have made and may
// still remove, deepest first; no download makes a folder afterwards. The
// caller removes them once the partial files in them are gone.
std::vector<std::string> TakeMadeFoldersBeforeTermination();

}  // namespace net
