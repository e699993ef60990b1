// The multi-part settings of the writer: the kind of set written, the part
// sizes, the side file and the disk labels.
#pragma once

#include <cstdint>

#include "multipart/multi_mode.h"

namespace datamend {

struct TMultiZipInfo {
  // A 3.5" high-density disk's capacity: the default size of a part.
  static constexpr int32_t kDefaultBlockSize = 1457600;

  TMultiMode MultiMode = TMultiMode::mmNone;
  int32_t BlockSize = kDefaultBlockSize;
  int32_t FirstBlockSize = kDefaultBlockSize;
  int32_t SaveOnFirstDisk = 0;
  bool SaveZipInfoOnFirstDisk = false;
  bool CheckDiskLabels = true;
  bool WriteDiskLabels = true;
};

}  // namespace datamend
