#pragma once
// Project file names as the file system sees them. The database keeps names
// in GBK, the parent's code page; the file system takes UTF-8. The
// conversion is made here and nowhere else, and only when it is exact.
#include <optional>
#include <string>
#include <string_view>

namespace projectdb {

// The UTF-8 path of a GBK path; none when a byte sequence is not GBK, when
// the text does not convert back to the same bytes, or when it holds a NUL
// (which would end the path early and name another file).
std::optional<std::string> FileSystemPathOf(std::string_view gbkPath);

// True when both GBK paths convert and name one file: the same resolved
// path, or one existing file reached by two names (a link).
bool SameFile(std::string_view gbkPathA, std::string_view gbkPathB);

// True when the GBK path converts and a file (of any kind) exists there.
bool FileExists(std::string_view gbkPath);

// The whole path as one file name for the backup folder: every ":" becomes
// " ： " and every "\" or "/" becomes " ｜ " (full-width characters with a
// blank on each side), character by character, so the second byte of a
// double-byte character is never replaced.
std::string BackupFileNameOf(std::string_view name);

}  // namespace projectdb
