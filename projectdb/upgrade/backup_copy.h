#pragma once
// The backup copy of an upgraded file, in the folder "Back/bak" below the
// calling program, named after the project file's base name + ".bak". It is
// written to a temporary file in that folder first (named after the
// project file's identity, scratch_names.h) and replaces an older copy only
// when the upgrade completes, by a rename that replaces a link at that name
// rather than writing through it. A copy that cannot be made is left out
// silently: the upgrade does not depend on it.
#include <string>

namespace projectdb {

class TPendingBackup {
 public:
  // Copies the file `sourcePath` (a file-system path) for the project file
  // `fileName` (GBK), whose identity is `tag`, into a temporary file of the
  // backup folder below `programFolder`, with the permission bits `mode`.
  TPendingBackup(const std::string& programFolder, const std::string& fileName, const std::string& tag,
                 const std::string& sourcePath, unsigned mode);
  // Removes the temporary file unless it was committed.
  ~TPendingBackup();
  TPendingBackup(const TPendingBackup&) = delete;
  TPendingBackup& operator=(const TPendingBackup&) = delete;

  // Puts the copy in place, replacing an older one; failures go unreported.
  void Commit();

  // The backup folder below a program folder.
  static std::string FolderBelow(const std::string& programFolder);
  // Removes the temporary files that earlier upgrades of the project file
  // of identity `tag` left in the backup folder below `programFolder`.
  // Only for a caller that holds that file's lock.
  static void RemoveLeftovers(const std::string& programFolder, const std::string& tag);

 private:
  std::string target_;     // the copy's path; empty when nothing was written
  std::string temporary_;  // the written copy until it is committed
};

}  // namespace projectdb
