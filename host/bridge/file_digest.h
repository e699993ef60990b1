#pragma once
// Size and MD5 of a file, as page command 2 reports them.

#include <cstdint>
#include <string>
#include <string_view>

namespace panehost::bridge {

// 32 lower-case hex digits of the MD5 (RFC 1321) of `bytes`.
std::string Md5Hex(std::string_view bytes);

struct FileDigest {
  int64_t size = 0;  // 0 when there is no such file
  std::string md5;   // of the whole content; of empty input when unreadable
};

FileDigest DigestFile(const std::string& path);

}  // namespace panehost::bridge
