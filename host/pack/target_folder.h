#pragma once
// The folder a pack is unpacked into, and the entries' files and folders
// below it. Nothing below the folder is ever reached through a link: each
// component is opened with O_NOFOLLOW relative to its parent, so a link
// planted under the folder cannot send an entry elsewhere.

#include <string>

#include "pack/file_sink.h"

namespace pack {

class TargetFolder {
 public:
  // Creates `path` (ending with "/") and any missing parents, and opens it.
  // Throws PackFileError ("Cannot create folder").
  explicit TargetFolder(std::string path);
  ~TargetFolder();
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  // Creates (or truncates) the file at `relative` ("a/b/c.html", "/"
  // between folders), making missing folders on the way. An existing file
  // of that name is removed first; a link there is removed, never followed.
  // Throws PackFileError ("Cannot create folder", "Cannot create file").
  FileSink CreateFile(const std::string& relative);

 private:
  // The folder at `relative` ("a/b/", or "" for this folder itself), opened
  // and kept until another one is asked for: entries of one folder usually
  // come together.
  int OpenFolder(const std::string& relative);

  std::string path_;
  int fd_ = -1;
  std::string openRelative_;
  int openFd_ = -1;  // the folder at openRelative_ (fd_ itself for "")
};

}  // namespace pack
