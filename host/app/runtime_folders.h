#pragma once

#include <string>

namespace panehost::app {

// The two folders under the temporary folder, fixed once at start.
struct RuntimeFolders {
  std::string unpackDir;  // packs are unpacked here; relative pages are looked up here
  std::string cachePath;  // the web engine's cache; holds unpackDir
};

// Builds both from the temporary folder (which may be empty text, making
// both relative to the current folder).
RuntimeFolders MakeRuntimeFolders(const std::string& tempFolder);

}  // namespace panehost::app
