/*
 * Implements the test fixtures: repeatable noise bytes, a temporary folder that removes itself,
 * whole-file read and write helpers, and RawPack. RawPack appends entries to a body and only in
 * Finish prepends the 8-byte header, whose checksum covers that body. Each entry is a 32-bit
 * little-endian word, a name-length byte, the scrambled name and the stored data.
 */
#include "test_support.h"

#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pack/pack_format.h"

namespace pack_test {
namespace fs = std::filesystem;

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes NoiseBytes(std::size_t size, std::uint32_t start) {
  Bytes noise(size);
  std::uint32_t x = start;
  for (auto& b : noise) {
    x = x * 1664525u + 1013904223u;  // a linear congruential step; the top byte is the best mixed
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return noise;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "host_pack_test.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer ends up holding the created
  // folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RawPack& RawPack::Entry(std::string_view name, const Bytes& data, bool zip) {
  Bytes stored = data;
  if (zip) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    stored.resize(len);
    if (compress2(stored.data(), &len, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
      throw std::runtime_error("compress2 failed");
    }
    stored.resize(len);
  }
  const auto nameLen = static_cast<std::uint8_t>(name.size());
  // The word counts the whole entry including its 5 head bytes: a 3-byte name with 10 stored bytes
  // gives 18, and the top bit then marks zlib data.
  std::uint32_t word = static_cast<std::uint32_t>(5 + name.size() + stored.size());
  if (zip) word |= 0x80000000u;
  std::uint8_t head[5];
  pack::WriteLe32(head, word);
  head[4] = nameLen;
  body_.insert(body_.end(), head, head + 5);
  Bytes scrambled(name.begin(), name.end());
  // The name is scrambled with its own byte length as the key.
  pack::EncodeName(scrambled, nameLen);
  body_.insert(body_.end(), scrambled.begin(), scrambled.end());
  body_.insert(body_.end(), stored.begin(), stored.end());
  return *this;
}

RawPack& RawPack::Append(const Bytes& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes RawPack::Finish() const {
  Bytes out(8);
  out[0] = 0x5A;
  out[1] = 0xC4;
  pack::WriteLe16(out.data() + 2, 1);
  pack::WriteLe32(out.data() + 4, pack::PackChecksum(body_));
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

std::size_t OpenFdCount() {
  std::size_t n = 0;
  // The iterator's own open descriptor is counted as well, the same on every call, so
  // before-and-after counts still compare.
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace pack_test
