#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace panehost::platform {

namespace {
// The temporary folder, with its separator, must stay below this length.
constexpr std::size_t kTempFolderLimit = 255;
// Longest executable path read from /proc.
constexpr std::size_t kExePathLimit = 4096;
}  // namespace

std::string TempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  std::string folder = (fromEnv != nullptr && *fromEnv != '\0') ? fromEnv : "/tmp";
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder.size() >= kTempFolderLimit ? std::string() : folder;
}

std::string ProgramFolder() {
  std::vector<char> buffer(kExePathLimit);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) {
    return "./";
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace panehost::platform
