#include "writer/stored_directory.h"

#include "support/ascii_text.h"
#include "writer/member_path.h"

namespace datamend {
namespace {

// "X:\\": every byte there is a character of its own.
bool IsDoubledDriveRoot(std::string_view d) {
  return d.size() == 4 && UpperAscii(d[0]) >= 'A' && UpperAscii(d[0]) <= 'Z' && d.substr(1) == ":\\\\";
}

}  // namespace

std::string StoredDirectoryForWrite(std::string_view item, const PathOptions& options) {
  if (!options.storePaths) return std::string();
  std::string d = DirectoryPart(item);
  if (d.empty()) return d;  // no directory part: stored at the root
  // A drive root given with a doubled separator ("C:\\") keeps one. Nowhere
  // else is a "\" dropped: the byte before the last separator may be the
  // second half of a GBK character, and the folder would lose its end.
  if (IsDoubledDriveRoot(d)) d.pop_back();
  if (options.relativePaths && !options.rootDir.empty() && StartsWithAscii(d, options.rootDir)) {
    d = d.size() == options.rootDir.size() ? std::string() : d.substr(options.rootDir.size());
  }
  if (!options.storeVolumes && !d.empty()) {
    d.erase(0, DrivePart(d).size());
    if (!d.empty() && d.front() == '\\') d.erase(0, 1);
  }
  return d;
}

std::string StoredDirectoryOf(std::string_view item, const PathOptions& options) {
  if (!options.storePaths) return std::string();
  std::string d = DirectoryPart(item);
  if (options.relativePaths) {
    d.erase(0, std::min(d.size(), options.rootDir.size()));
  } else if (!options.storeVolumes) {
    const size_t drive = DrivePart(d).size();
    if (drive > 0) d.erase(0, std::min(d.size(), drive + 1));
  }
  return d;
}

}  // namespace datamend
