// Names of the files of a multi-part set: the numbered block files beside
// the archive and the side file that holds a copy of its directory.
#pragma once

#include <cstdint>
#include <string>

namespace datamend {

// The part number as users see it (first part = 1), in at least three
// digits: "001", "012", "1000".
std::string PartDigits(int32_t shownNumber);
// The block file of part shownNumber: "set.zip" -> "set.001".
std::string BlockFileName(const std::string& archiveName, int32_t shownNumber);
// The side file beside the archive: "set.zip" -> "set.zfc".
std::string SideFileName(const std::string& archiveName);

}  // namespace datamend
