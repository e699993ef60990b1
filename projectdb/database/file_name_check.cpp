/*
 * Splits a GBK path into folder and name parts by walking it character by character, then judges a
 * project file name by those parts. A blank or reserved name part fails, as does any refused byte
 * in either part. The last test is whether the whole path has an exact file-system form.
 */
#include "database/file_name_check.h"

#include "common/gbk_text.h"
#include "database/file_paths.h"

namespace projectdb {
namespace {

// "数据" in GBK: a name part that begins with it is refused.
constexpr std::string_view kReservedNamePrefix = "\xCA\xFD\xBE\xDD";
constexpr std::string_view kRefusedInName = "\"*/:<>?\\|";
constexpr std::string_view kRefusedInFolder = "\"*<>?|";

bool IsSeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

bool HoldsNoneOf(std::string_view part, std::string_view refused) {
  return part.find_first_of(refused) == std::string_view::npos;
}

}  // namespace

TPathParts SplitFilePath(std::string_view path) {
  size_t nameStart = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // A lead byte with a byte after it skips that byte, so a trail byte equal to "\" never starts
    // a name part; a lead byte at the very end is taken alone.
    if (IsGbkLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      ++i;  // the trail byte belongs to the character
    } else if (IsSeparator(path[i])) {
      // Each separator moves the start past itself, so the last one wins: "a\b:c" gives folder
      // "a\b:" and name "c".
      nameStart = i + 1;
    }
  }
  return TPathParts{path.substr(0, nameStart), path.substr(nameStart)};
}

bool IsValidFileName(std::string_view namePart) {
  return HoldsNoneOf(namePart, kRefusedInName);
}

bool IsValidFilePath(std::string_view folderPart) {
  return HoldsNoneOf(folderPart, kRefusedInFolder);
}

bool FileNameAccepted(std::string_view path) {
  const TPathParts parts = SplitFilePath(path);
  if (TrimControl(parts.Name).empty()) return false;
  if (parts.Name.starts_with(kReservedNamePrefix)) return false;
  if (!IsValidFileName(parts.Name) || !IsValidFilePath(parts.Folder)) return false;
  // Even a name that passes every character test is refused here when its bytes are not exact GBK
  // or hold a NUL.
  return FileSystemPathOf(path).has_value();
}

std::string_view ExtensionOf(std::string_view path) {
  const std::string_view name = SplitFilePath(path).Name;
  const size_t dot = name.rfind('.');
  // Only the name part is searched, so a dot in a folder gives no extension: "a.b\c" yields empty,
  // "x.tar.gz" yields "gz", and a trailing dot yields empty.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace projectdb
