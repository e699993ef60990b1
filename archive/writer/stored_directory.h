// The directory an item is stored under, and the directory it is looked up
// by when it meets the entries of an existing archive.
#pragma once

#include <string>
#include <string_view>

namespace datamend {

struct PathOptions {
  bool storePaths = false;
  bool relativePaths = false;
  bool storeVolumes = false;
  std::string rootDir;  // empty, or ending in "\"
};

// The directory written into a new entry: the item's directory part, made
// relative to rootDir when it lies below it, without drive and leading "\"
// unless volumes are kept. Empty without storePaths.
std::string StoredDirectoryForWrite(std::string_view item, const PathOptions& options);

// The directory an item is compared by with existing entries. It agrees
// with the writing rule for relative items without a drive.
std::string StoredDirectoryOf(std::string_view item, const PathOptions& options);

}  // namespace datamend
