#pragma once
// The names an upgrade derives from its FileSpec: the project file and the
// data path, split at the first "@"; and, worked out once from the file
// name, everything the upgrade names on the way: the folder it opens, the
// entry it locks and replaces, the base name of the backup copy and the
// names a converted file may take. GBK text is cut at character boundaries
// and turned into its file-system form once, exactly or not at all.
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

class TProjectFileName {
 public:
  // The parts of the GBK file name `name`; none when it has no exact
  // file-system form (FileSystemPathOf).
  static std::optional<TProjectFileName> Of(std::string_view name);

  // The name as the caller gave it (GBK).
  const std::string& Name() const { return name_; }
  // The folder the file lies in, as the file system finds it: the text up
  // to and with the last "/", in GBK and in its file-system form; empty
  // for the current folder.
  const std::string& FolderName() const { return folderName_; }
  const std::string& FolderPath() const { return folderPath_; }
  // The file's entry in that folder: the rest, in GBK and in its
  // file-system form. (A "\" or ":" in it is part of the entry here, as
  // the file system takes it, while the project database reads the name
  // part after it as the file's name.)
  const std::string& EntryName() const { return entryName_; }
  const std::string& Entry() const { return entry_; }
  // The file-system form of the base name: the name part (after the last
  // "/", "\" or ":") without its last extension.
  const std::string& BasePath() const { return basePath_; }
  // "JGCX" for a ".VOZ" file and "JSHX" for a ".VOD" file (any letter
  // case), none for any other.
  std::optional<std::string_view> ProtectedExtension() const { return protectedExtension_; }

  // The converted file's entry in the folder, in its file-system form, and
  // its whole name in GBK: the entry up to its last ".", the number n
  // unless it is 0, then "." and the protected extension. Only for a file
  // of a protected extension.
  std::string ConvertedEntry(uint64_t n) const;
  std::string ConvertedName(uint64_t n) const;

 private:
  TProjectFileName() = default;

  std::string name_;
  std::string folderName_;
  std::string folderPath_;
  std::string entryName_;
  std::string entry_;
  std::string basePath_;
  std::optional<std::string_view> protectedExtension_;
};

}  // namespace projectdb
