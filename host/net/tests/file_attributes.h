// Extended attributes as the tests write and read them.
#pragma once

#include <sys/xattr.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>

namespace net::test {

// An access ACL as the kernel keeps it in "system.posix_acl_access": a
// version, then tag, permission bits and id of each entry (tags: 0x01
// owner, 0x02 named user, 0x04 owning group, 0x10 mask, 0x20 others).
inline std::string AclBytes(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string bytes;
  const auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& [tag, bits, id] : entries) {
    put(tag, 2);
    put(bits, 2);
    put(id, 4);
  }
  return bytes;
}

// An attribute of `path`; "(none)" when it has none of that name.
inline std::string Attribute(const std::string& path, const char* name) {
  std::string value(1 << 16, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return "(none)";
  value.resize(static_cast<std::size_t>(n));
  return value;
}

}  // namespace net::test
