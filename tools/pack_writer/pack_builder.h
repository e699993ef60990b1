#pragma once
// Builds whole pack files: the header (signature, version 1, checksum over
// the body) followed by one entry per file, written by TFileInfo::WriteFile.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack_writer {

struct PackSource {
  std::string diskPath;   // the file whose bytes become the entry's data
  std::string entryName;  // relative name with "\" between folders, UTF-8
  bool zip = false;       // store zlib-compressed
};

// Every regular file below folder, as entries named by their path relative
// to folder, sorted by name so the same folder always gives the same pack.
// compress decides per entry name whether its data are zlib-compressed.
std::vector<PackSource> CollectFolder(const std::string& folder,
                                      const std::function<bool(const std::string&)>& compress);

// The pack bytes for the sources, in their order. Throws pack::PackError for
// a name longer than 255 bytes, a file that cannot be read or a pack whose
// entries could take 4 GiB or more (compressed data counted at their worst
// case).
std::vector<std::uint8_t> BuildPack(const std::vector<PackSource>& sources);

// BuildPack written to outPath through a temporary file renamed over it, so
// a failed run leaves any older pack as it was.
void WritePack(const std::string& outPath, const std::vector<PackSource>& sources);

}  // namespace pack_writer
