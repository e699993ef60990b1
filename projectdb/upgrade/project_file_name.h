#pragma once
// The names an upgrade derives from its FileSpec, all GBK text cut at
// character boundaries: the project file and the data path, the base name
// of the backup copy, and the names of a converted file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace projectdb {

struct TFileSpec {
  std::string FileName;
  // Present when the FileSpec holds "@": the text after the first one.
  std::optional<std::string> DataPath;
};

// Splits at the first "@" character (a trail byte of a double-byte
// character that equals "@" does not split).
TFileSpec SplitFileSpec(std::string_view fileSpec);

// The file name without its folder and without its last extension.
std::string_view BaseNameOf(std::string_view path);

// "JGCX" for a ".VOZ" file and "JSHX" for a ".VOD" file (any letter case),
// none for any other.
std::optional<std::string_view> ProtectedExtensionFor(std::string_view fileName);

// The converted file's name: the folder and base name of `fileName`, the
// number n unless it is 0, then "." and `extension`.
std::string ProtectedKindName(std::string_view fileName, std::string_view extension, uint64_t n);

}  // namespace projectdb
