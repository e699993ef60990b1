#pragma once

#include <string>

namespace panehost::app {

// The two folders under the temporary folder, fixed once at start.
struct RuntimeFolders {
  std::string unpackDir;  // packs are unpacked here; relative pages are looked up here
  std::string cachePath;  // the web engine's cache; holds unpackDir
};

// Builds both from the temporary folder (platform::TempFolder: absolute,
// with its trailing "/").
RuntimeFolders MakeRuntimeFolders(const std::string& tempFolder);

// Both lie in the shared temporary folder, where another user could have
// made them first to read the cookies and pages or to plant links. Each is
// made for this user alone (mode 0700) or checked to be so: created when
// missing, refused when it is a link, no folder or another user's. These
// answer "" when the folder (and the one above it) is fit for use, else the
// reason.
std::string PrepareCacheFolder(const RuntimeFolders& folders);
std::string PrepareUnpackFolder(const RuntimeFolders& folders);

// Unpacks a pack into the unpack folder once both folders are fit; throws
// std::exception with the text to show: the folder's refusal or the pack's
// own error.
void UnpackIntoUnpackFolder(const std::string& pack, const RuntimeFolders& folders);

}  // namespace panehost::app
