#include "multipart/part_names.h"

#include <cstdio>

#include "lib/name_helpers.h"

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

std::string BlockFileName(const std::string& archiveName, int32_t shownNumber) {
  return ReplaceExtension(archiveName, "." + PartDigits(shownNumber));
}

std::string SideFileName(const std::string& archiveName) {
  return ReplaceExtension(archiveName, ".zfc");
}

}  // namespace datamend
