/*
 * Splits paths at the last separator found by LastBackslash and picks out a drive or network
 * prefix.
 */
#include "writer/member_path.h"

#include "lib/name_helpers.h"

namespace datamend {

std::string FileNamePart(std::string_view path) {
  const size_t p = LastBackslash(path);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string DirectoryPart(std::string_view path) {
  const size_t p = LastBackslash(path);
  // The separator stays on the directory part, so "a\b.txt" gives "a\".
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string DrivePart(std::string_view path) {
  // For "C:\dir", the result is "C:".
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // "\\server\share": up to the separator after the share name.
    const size_t server = path.find('\\', 2);
    // With no separator after the server name, the whole path is the prefix, as in "\\server".
    if (server == std::string_view::npos) return std::string(path);
    const size_t share = path.find('\\', server + 1);
    return std::string(share == std::string_view::npos ? path : path.substr(0, share));
  }
  return std::string();
}

}  // namespace datamend
