#include "reader/disk_destination.h"

#include "lib/name_helpers.h"
#include "support/ascii_text.h"

namespace datamend {
namespace {

// The components of an archive path, split at each "\" that is a character
// of its own; none may climb out of the folder it starts in or name a
// drive (or, on the archive's home system, a data stream).
bool ComponentsStayBelow(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size()) {
      const auto b = static_cast<unsigned char>(path[i]);
      if (IsLeadByte(b) && i + 1 < path.size()) {
        ++i;
        continue;
      }
      if (b != '\\') continue;
    }
    const std::string_view component = path.substr(start, i - start);
    if (component == ".." || component.find(':') != std::string_view::npos) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

std::string ToSystemPath(std::string_view archivePath) {
  std::string out(archivePath);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(b) && i + 1 < out.size()) {
      ++i;
    } else if (b == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

std::optional<std::string> DiskPathOf(const DiskDestination& destination, std::string_view directory,
                                      std::string_view fileName) {
  // The entry's folder below the destination, in archive form.
  std::string folder;
  if (destination.recreateDirs && !directory.empty()) {
    folder = std::string(directory);
    if (!destination.rootDir.empty() && StartsWithAscii(folder, destination.rootDir)) {
      folder.erase(0, destination.rootDir.size());
    }
    const bool drive = folder.size() >= 2 && folder[1] == ':';
    if (drive || (!folder.empty() && folder.front() == '\\')) {
      // A folder of the archive's home system's root or of a drive: below
      // DestDir it goes under the destination, with none it would be
      // that absolute place itself.
      if (destination.destDir.empty()) return std::nullopt;
      if (drive) folder.erase(0, 2);
    }
  }
  const std::string below = folder + std::string(fileName);
  if (!ComponentsStayBelow(below)) return std::nullopt;
  const std::string base = destination.destDir.empty() ? std::string(".") : destination.destDir;
  return base + "/" + ToSystemPath(below);
}

}  // namespace datamend
