#pragma once
// Failures met while an upgrade works on its copy of a project file are
// reported in the project file's terms: they name the project file, never
// the working copy, and their text is GBK like every other message.
#include <string>

namespace projectdb {

// The project file and its working copy, each by its GBK name and its
// file-system (UTF-8) path.
struct TWorkingNames {
  std::string FileName;
  std::string FilePath;
  std::string CopyName;
  std::string CopyPath;
};

// Lets the exception being handled go on. Where its message names the
// working copy, an EUpgradeError with the message naming the project file
// goes on instead. The archive code names files by their file-system paths,
// so its messages are put in GBK as well.
[[noreturn]] void RethrowNamingTheProjectFile(const TWorkingNames& names);

}  // namespace projectdb
