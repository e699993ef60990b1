#pragma once
// The steps of the floor the project-file benchmarks measure themselves
// against: reading a file whole, writing it whole and forcing it to disk (as
// the writer's rebuild is), and zlib's raw deflate at the writer's level.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/bexo_pack.h"

namespace projectdb::testing {

inline constexpr size_t kFloorIoChunk = 1 << 16;

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, std::min(kFloorIoChunk, bytes.size() - done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

inline void WriteSynced(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(kFloorIoChunk, bytes.size() - done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

// Raw deflate at the writer's level, as a member holds it; the compressed
// size.
inline size_t RawDeflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream z{};
  deflateInit2(&z, datamend::TBexoPack::kDefaultPackLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

}  // namespace projectdb::testing
