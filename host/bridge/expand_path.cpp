/*
 * Expands the two path prefixes pages use into paths under the program's folder or the folder
 * above it; any other path is returned as given.
 */
#include "bridge/expand_path.h"

#include <algorithm>

namespace panehost::bridge {
namespace {

constexpr std::string_view kProgramPrefix = "cef:\\";  // inside the program's folder
constexpr std::string_view kParentPrefix = "app:\\";   // inside the folder above it

std::string Relative(std::string_view rest) {
  std::string out(rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::string ExpandPath(std::string_view path, std::string_view programFolder) {
  if (path.starts_with(kProgramPrefix)) {
    return std::string(programFolder) + Relative(path.substr(kProgramPrefix.size()));
  }
  if (path.starts_with(kParentPrefix)) {
    // For example, "app:\data\x.txt" with "/opt/p/" gives "/opt/p/../data/x.txt"; the "../" stays
    // in the text, unresolved.
    return std::string(programFolder) + "../" + Relative(path.substr(kParentPrefix.size()));
  }
  return std::string(path);
}

}  // namespace panehost::bridge
