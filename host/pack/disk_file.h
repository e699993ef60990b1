#pragma once
// Reading whole files from disk for the entry writer.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// The file's size as its folder lists it; 0 when there is no such file.
std::uint64_t FileSizeOf(const std::string& path);

// The whole file; throws PackFileError ("Cannot open file" / "Cannot read
// file") with the system's description of the failure.
std::vector<std::uint8_t> LoadWholeFile(const std::string& path);

}  // namespace pack
