#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace panehost::platform {

namespace {
// The temporary folder, with its separator, must stay below this length:
// the buffer the folder was always read into.
constexpr std::size_t kTempFolderLimit = 255;
// Where temporary files go when $TMPDIR cannot be used.
constexpr const char* kFallbackTempFolder = "/tmp/";
// Longest executable path read from /proc.
constexpr std::size_t kExePathLimit = 4096;
// Only the user may enter a private folder.
constexpr mode_t kPrivateFolderMode = 0700;

std::string Refusal(const std::string& path, const std::string& why) {
  return "The folder \"" + path + "/\" " + why + "; nothing is written there.";
}

// Whether nobody but this user and root can put another folder in the
// place of `folder`, or of one it makes, from now on: the folder the
// system reaches and every folder above it belong to one of them, and
// where others may write in one, its sticky bit keeps them from renaming
// or removing what is not theirs. In any other folder another user could
// swap the private folders made there for folders or links of their own
// once they have been checked.
bool OnlyOursToReplace(const std::string& folder) {
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return false;
  std::string path = resolved;
  std::free(resolved);
  const uid_t self = geteuid();
  for (;;) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != self && info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
    if (path == "/") return true;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}
}  // namespace

std::string TempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  if (fromEnv == nullptr || fromEnv[0] != '/') {
    return kFallbackTempFolder;  // unset, empty, or relative to whatever folder is current
  }
  std::string folder = fromEnv;
  if (folder.back() != '/') {
    folder += '/';
  }
  struct stat info {};
  // Followed if it is a link: the user's choice of folder, as any program takes it.
  const bool usable =
      folder.size() < kTempFolderLimit && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 && OnlyOursToReplace(folder);
  return usable ? folder : kFallbackTempFolder;
}

void AdoptTempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  if (fromEnv == nullptr) {
    return;  // everyone takes /tmp
  }
  std::string asSet = fromEnv;
  if (asSet.empty() || asSet.back() != '/') {
    asSet += '/';
  }
  std::string folder = TempFolder();
  if (folder == asSet) {
    return;
  }
  folder.pop_back();  // as the variable is commonly written
  setenv("TMPDIR", folder.c_str(), 1);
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

std::string MakePrivateFolder(const std::string& folder) {
  // A trailing "/" would make the system follow a link in the last
  // component, whatever O_NOFOLLOW says.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return Refusal(path, std::string("cannot be created (") + std::strerror(errno) + ")");
  }
  // Checked and tightened through one descriptor that no link led to, so
  // what is checked is what is used.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return Refusal(path, "is a symbolic link");
    }
    return Refusal(path, "is not a folder");
  }
  struct stat info {};
  std::string refusal;
  if (fstat(fd, &info) != 0) {
    refusal = Refusal(path, std::string("cannot be examined (") + std::strerror(errno) + ")");
  } else if (info.st_uid != geteuid()) {
    refusal = Refusal(path, "belongs to another user");
  } else if ((info.st_mode & 07777) != kPrivateFolderMode && fchmod(fd, kPrivateFolderMode) != 0) {
    refusal = Refusal(path, std::string("cannot be made private (") + std::strerror(errno) + ")");
  }
  close(fd);
  return refusal;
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
