#include "upgrade/project_file_name.h"

#include "common/gbk_text.h"
#include "database/file_name_check.h"

namespace projectdb {
namespace {

// Extensions of the plain kinds (ASCII upper case) and those of the
// protected kinds they become.
struct TKindConversion {
  std::string_view plain;
  std::string_view protectedKind;
};
constexpr TKindConversion kKindConversions[] = {{"VOZ", "JGCX"}, {"VOD", "JSHX"}};

}  // namespace

TFileSpec SplitFileSpec(std::string_view fileSpec) {
  for (size_t i = 0; i < fileSpec.size(); ++i) {
    if (fileSpec[i] == '@') {
      return TFileSpec{std::string(fileSpec.substr(0, i)), std::string(fileSpec.substr(i + 1))};
    }
    if (IsGbkLeadByte(static_cast<unsigned char>(fileSpec[i]))) ++i;
  }
  return TFileSpec{std::string(fileSpec), std::nullopt};
}

std::string_view BaseNameOf(std::string_view path) {
  // "." is never the trail byte of a double-byte character.
  const std::string_view name = SplitFilePath(path).Name;
  return name.substr(0, name.rfind('.'));
}

std::optional<std::string_view> ProtectedExtensionFor(std::string_view fileName) {
  const std::string extension = GbkUpperCase(ExtensionOf(fileName));
  for (const TKindConversion& k : kKindConversions) {
    if (extension == k.plain) return k.protectedKind;
  }
  return std::nullopt;
}

std::string ProtectedKindName(std::string_view fileName, std::string_view extension, uint64_t n) {
  std::string name(SplitFilePath(fileName).Folder);
  name += BaseNameOf(fileName);
  if (n != 0) name += std::to_string(n);
  name += '.';
  name += extension;
  return name;
}

}  // namespace projectdb
