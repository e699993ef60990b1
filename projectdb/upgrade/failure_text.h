#pragma once
// Failures met while an upgrade works on its copy of a project file are
// reported in the project file's terms: they name the project file, never
// the working copy, and their text is GBK like every other message.
#include <string>

namespace projectdb {

// The folder of the project file and the working folder, each by its GBK
// name and its file-system (UTF-8) path. The project folder is the folder
// part of the file's name (empty, or ending in a separator); the working
// folder has no separator at its end. The working copy lies in the working
// folder under the project file's own name, and the archive code's
// temporary files lie there too.
struct TWorkingNames {
  std::string FolderName;
  std::string FolderPath;
  std::string WorkFolderName;
  std::string WorkFolderPath;
};

// Lets the exception being handled go on. Where its message names the
// working folder or something in it, an EUpgradeError with the message
// naming the project folder in its place goes on instead, so that it names
// the project file rather than its copy. The archive code names files by
// their file-system paths, so its messages are put in GBK as well.
[[noreturn]] void RethrowNamingTheProjectFile(const TWorkingNames& names);

}  // namespace projectdb
