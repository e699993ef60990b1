#pragma once
// Size and MD5 of a file, as page command 2 reports them.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace panehost::bridge {

// 32 lower-case hex digits of the MD5 (RFC 1321) of `bytes`.
std::string Md5Hex(std::string_view bytes);

struct FileDigest {
  // The bytes hashed: the file's content as read to its end, which for a
  // file that grows meanwhile (or a /proc file that reports no size) is
  // not what its size said at the start. A file that is there but cannot
  // be read reports the size it has; no such file reports 0.
  int64_t size = 0;
  std::string md5;  // of those bytes; of empty input when nothing could be read
};

// Reads the file in blocks, so any size costs one block of memory. A name
// holding a NUL counts as no file. Nothing when `stop` was requested
// before the digest was complete.
std::optional<FileDigest> DigestFile(const std::string& path, std::stop_token stop = {});

}  // namespace panehost::bridge
