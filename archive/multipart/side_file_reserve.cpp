#include "multipart/side_file_reserve.h"

#include <limits>

namespace datamend {

int32_t SideFileReserve(int32_t itemCount, bool storePaths, int32_t saveOnFirstDisk, int32_t commentLength) {
  const int64_t perEntry = storePaths ? kReservePerEntryWithPaths : kReservePerEntry;
  const int64_t sum = int64_t{itemCount} * perEntry + saveOnFirstDisk + kReserveForEndRecord + commentLength;
  // The setting is a 32-bit value; a sum beyond it keeps the whole disk.
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(sum);
}

}  // namespace datamend
