#pragma once
// Where a project file's profile records its format version.

namespace projectdb {

inline constexpr const char* kVersionSection = "FILEINFO";
inline constexpr const char* kVersionKey = "VERSION";

}  // namespace projectdb
