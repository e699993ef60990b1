#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Longest target of a link read on the way to the temporary folder.
constexpr std::size_t kLinkTargetLimit = 4096;
// Most symbolic links followed on the way to the temporary folder, as the
// system allows on one path.
constexpr int kMaxLinksFollowed = 40;

// Whether nobody but this user and root may change what stands under
// `name` in a folder with these attributes: the folder is one of theirs,
// and where others may write in it, its sticky bit keeps them from
// renaming or removing what is not theirs.
bool OnlyOursToChange(const struct stat& folder) {
  if (folder.st_uid != geteuid() && folder.st_uid != 0) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

// Whether nobody but this user and root can put another folder in the
// place of `folder`, an absolute path without links, or of one it makes,
// from now on: it and every folder above it are theirs to change alone. In
// any other folder another user could swap the private folders made there
// for folders or links of their own once they have been checked.
bool OnlyOursToReplace(std::string path) {
  for (;;) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !OnlyOursToChange(info)) return false;
    if (path == "/") return true;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

// Adds the components of `path` to `pending`, the first one last.
void PushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) pending.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Follows absolute `path` as the system does, link by link, and answers
// the folder it leads to, without links; nothing when a component is
// missing, or when a link on the way could be re-pointed by someone other
// than this user and root (it is another's, or lies in a folder another
// may change, or below one): the folder used must stay the one checked.
std::optional<std::string> ResolveOnlyThroughOurLinks(const std::string& path) {
  std::vector<std::string> pending;
  PushComponents(path, pending);
  std::string reached = "/";
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string component = std::move(pending.back());
    pending.pop_back();
    if (component == ".") continue;
    if (component == "..") {
      const std::size_t slash = reached.rfind('/');
      reached.resize(slash == 0 ? 1 : slash);
      continue;
    }
    const std::string next = reached == "/" ? "/" + component : reached + "/" + component;
    struct stat info {};
    if (lstat(next.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISLNK(info.st_mode)) {
      reached = next;
      continue;
    }
    if (++linksFollowed > kMaxLinksFollowed) return std::nullopt;
    // The link, the folder holding it and every folder above that are
    // theirs to change alone.
    if ((info.st_uid != geteuid() && info.st_uid != 0) || !OnlyOursToReplace(reached)) return std::nullopt;
    std::vector<char> target(kLinkTargetLimit);
    const ssize_t length = readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    const std::string to(target.data(), static_cast<std::size_t>(length));
    if (to.front() == '/') reached.resize(1);  // "/"
    PushComponents(to, pending);
  }
  return reached;
}
}  // namespace

std::string TempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  if (fromEnv == nullptr || fromEnv[0] != '/') {
    return kFallbackTempFolder;  // unset, empty, or relative to whatever folder is current
  }
  // The user's choice of folder, links followed as any program follows
  // them; but the folder taken is the one reached, so that what is checked
  // is what is used, whatever a link is re-pointed to afterwards.
  const std::optional<std::string> reached = ResolveOnlyThroughOurLinks(fromEnv);
  if (!reached) return kFallbackTempFolder;
  std::string folder = *reached;
  if (folder.back() != '/') folder += '/';
  struct stat info {};
  const bool usable =
      folder.size() < kTempFolderLimit && lstat(reached->c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 && OnlyOursToReplace(*reached);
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
    const int openError = errno;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return Refusal(path, "is a symbolic link");
    }
    if (openError == ENOTDIR) return Refusal(path, "is not a folder");
    return Refusal(path, std::string("cannot be opened (") + std::strerror(openError) + ")");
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
