#include "multipart/part_names.h"

#include <cstdio>

namespace datamend {

namespace {
// Room for "%3.3d" of any 32-bit value and the terminator.
constexpr size_t kDigitsBuffer = 16;
}  // namespace

std::string PartDigits(int32_t shownNumber) {
  char text[kDigitsBuffer];
  std::snprintf(text, sizeof text, "%3.3d", shownNumber);
  return text;
}

std::string ReplaceExtension(const std::string& name, const std::string& ext) {
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\:");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name + ext;
  return name.substr(0, dot) + ext;
}

std::string BlockFileName(const std::string& archiveName, int32_t shownNumber) {
  return ReplaceExtension(archiveName, "." + PartDigits(shownNumber));
}

std::string SideFileName(const std::string& archiveName) {
  return ReplaceExtension(archiveName, ".zfc");
}

}  // namespace datamend
