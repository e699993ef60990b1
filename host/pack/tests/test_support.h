#pragma once
// Fixtures for the pack tests: a private temporary folder, small file
// helpers and a builder that lays out pack bytes field by field, so a test
// shows exactly which bytes it feeds the reader.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pack_test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
// `size` bytes that do not compress, the same for the same start value.
Bytes NoiseBytes(std::size_t size, std::uint32_t start);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::filesystem::path& path);

// Pack bytes built field by field. Entries get a correct size word unless
// one is given; Finish() fills in the header with a correct checksum.
class RawPack {
 public:
  // A well-formed entry; data are compressed here (zlib level 9) when zip.
  RawPack& Entry(std::string_view name, const Bytes& data, bool zip = false);
  // Any bytes appended to the body as they stand.
  RawPack& Append(const Bytes& bytes);
  Bytes Finish() const;

 private:
  Bytes body_;
};

// The number of file descriptors this process holds open.
std::size_t OpenFdCount();

}  // namespace pack_test
