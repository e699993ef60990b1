#pragma once
// Size and MD5 of a file, as page command 2 reports them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// Bytes of a file read per step: what DigestFile's block should hold.
inline constexpr size_t kHashBlockBytes = size_t{1} << 20;

// Reads the file into `block`, one step after another, so any size costs
// the caller's block of memory and nothing more. A name holding a NUL
// counts as no file. Nothing when `stop` was requested before the digest
// was complete. Throws std::bad_alloc when the hash's own state cannot be
// had: a digest that could not be made is never reported as one of
// nothing read.
std::optional<FileDigest> DigestFile(const std::string& path, std::span<unsigned char> block,
                                     std::stop_token stop = {});

}  // namespace panehost::bridge
