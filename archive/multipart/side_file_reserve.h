// Bytes kept free on the first disk of a spanned set so that the side file
// (a copy of the directory and the end record) fits beside the first part.
#pragma once

#include <cstdint>

namespace datamend {

// A central record with a typical name: 46 fixed bytes and a short name,
// a longer one when folders are stored.
constexpr int32_t kReservePerEntryWithPaths = 83;
constexpr int32_t kReservePerEntry = 58;
// The 22-byte end record and 2048 spare bytes.
constexpr int32_t kReserveForEndRecord = 2070;

// The reserve a build stores in SaveOnFirstDisk: one record's worth per
// item, the reserve already set, the end record and the archive comment.
int32_t SideFileReserve(int32_t itemCount, bool storePaths, int32_t saveOnFirstDisk, int32_t commentLength);

}  // namespace datamend
