#include "upgrade/project_file_name.h"

#include "common/gbk_text.h"
#include "database/file_name_check.h"
#include "database/file_paths.h"

namespace projectdb {
namespace {

// Extensions of the plain kinds (ASCII upper case) and those of the
// protected kinds they become.
struct TKindConversion {
  std::string_view plain;
  std::string_view protectedKind;
};
constexpr TKindConversion kKindConversions[] = {{"VOZ", "JGCX"}, {"VOD", "JSHX"}};

// The characters that end a folder part for the project database. None of
// them is the trail byte of a double-byte character in the file-system
// form, where every byte of a character beyond ASCII is 0x80 or more.
constexpr std::string_view kNameSeparators = "/\\:";

// The text up to and with the last "/" (the file system's only separator;
// no GBK trail byte is that small), or nothing.
std::string_view FolderPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The text before the last ".", which no GBK trail byte equals.
std::string_view BeforeExtension(std::string_view name) {
  return name.substr(0, name.rfind('.'));
}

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

std::optional<TProjectFileName> TProjectFileName::Of(std::string_view name) {
  auto path = FileSystemPathOf(name);
  if (!path) return std::nullopt;
  TProjectFileName n;
  n.name_ = std::string(name);
  n.folderName_ = std::string(FolderPart(name));
  n.entryName_ = n.name_.substr(n.folderName_.size());
  n.folderPath_ = std::string(FolderPart(*path));
  n.entry_ = path->substr(n.folderPath_.size());
  // Split as the project database splits the GBK name (SplitFilePath): the
  // file-system form has the same separators at the same characters.
  const size_t nameStart = n.entry_.find_last_of(kNameSeparators);
  const std::string_view namePart = nameStart == std::string::npos
                                        ? std::string_view(n.entry_)
                                        : std::string_view(n.entry_).substr(nameStart + 1);
  n.basePath_ = std::string(BeforeExtension(namePart));
  const std::string extension = GbkUpperCase(ExtensionOf(name));
  for (const TKindConversion& k : kKindConversions) {
    if (extension == k.plain) n.protectedExtension_ = k.protectedKind;
  }
  return n;
}

std::string TProjectFileName::ConvertedEntry(uint64_t n) const {
  std::string converted(BeforeExtension(entry_));
  if (n != 0) converted += std::to_string(n);
  return converted + "." + std::string(protectedExtension_.value_or(""));
}

std::string TProjectFileName::ConvertedName(uint64_t n) const {
  std::string converted(BeforeExtension(name_));
  if (n != 0) converted += std::to_string(n);
  return converted + "." + std::string(protectedExtension_.value_or(""));
}

}  // namespace projectdb
