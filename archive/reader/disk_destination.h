// Where disk extraction writes an entry. The folder follows the entry's
// stored folder (RootDir taken off, a leading "\" or drive kept below
// DestDir), and the final path is checked as a whole: a name from the
// archive never places a file or folder outside the destination folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace datamend {

struct DiskDestination {
  // The destination folder, "/"-separated; empty means the current folder.
  std::string destDir;
  // Stored-folder prefix taken off (letter case ignored): empty, or ending
  // in "\".
  std::string rootDir;
  // Entries keep their folders below the destination; without it every
  // file goes straight into it.
  bool recreateDirs = false;
};

// The disk path ("/"-separated) of an entry with the stored folder
// `directory` (empty, or ending in "\") and file name `fileName` (empty for
// a folder entry, whose folder is the result). None when the path would
// not stay below the destination folder: a ".." or drive component, or an
// absolute folder with no DestDir to hold it.
std::optional<std::string> DiskPathOf(const DiskDestination& destination, std::string_view directory,
                                      std::string_view fileName);

// An archive path with "\" where it stands as a character of its own turned
// into "/" (the second byte of a GBK character may be 0x5C and stays).
std::string ToSystemPath(std::string_view archivePath);

}  // namespace datamend
