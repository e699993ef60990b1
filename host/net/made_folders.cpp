#include "net/made_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace net {
namespace {

constexpr mode_t kNewFolderMode = 0777;  // narrowed by the process umask, as any new folder

// The folders made and neither removed nor kept yet, keyed in the order
// they were made: a folder is always made after the one it lies in, so
// the highest key first is deepest first.
struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, TMadeFolder> folders;
  std::uint64_t lastKey = 0;
  bool closed = false;
};

Registry& Folders() {
  static Registry registry;
  return registry;
}

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// `path` without the "/" at its end ("/" stays "/").
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder that `path` (no "/" at its end) names its last part in, as
// the path itself names it.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return WithoutSlash(path.substr(0, slash));
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Same(const struct stat& st, dev_t device, ino_t inode) {
  return st.st_dev == device && st.st_ino == inode;
}

// Holds a descriptor of a folder reached by its path, for looking into it
// without reading it (a folder the user may only pass through will do).
class FolderHandle {
 public:
  explicit FolderHandle(const std::string& path)
      : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Makes the folder `path` (no "/" at its end) unless it is there: 0 with
// `made` filled when this call made it, EEXIST when something is there
// already, ENOENT when the folder it goes in is missing, or the error.
int MakeOne(const std::string& path, TMadeFolder& made) {
  made.parent = ParentOf(path);
  made.name = NameOf(path);
  // "/", ".", ".." and a folder reached through ".." name folders there
  // already: nothing of them is ever ours.
  if (made.name.empty() || made.name == "." || made.name == "..") {
    return FolderHandle(path).Fd() >= 0 ? EEXIST : errno;
  }
  const FolderHandle parent(made.parent);
  if (parent.Fd() < 0) return errno;
  struct stat st {};
  if (::fstat(parent.Fd(), &st) != 0) return errno;
  made.parentDevice = st.st_dev;
  made.parentInode = st.st_ino;
  if (::mkdirat(parent.Fd(), made.name.c_str(), kNewFolderMode) != 0) return errno;
  // What stands under the name now; only someone who may write the parent
  // could have put something else there since.
  if (::fstatat(parent.Fd(), made.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    return EEXIST;
  }
  made.device = st.st_dev;
  made.inode = st.st_ino;
  return 0;
}

// Removes `folder` while it is empty and still the folder made: reached
// through the same parent, and the same device and inode under its name.
// The name's own link is never followed, and rmdir removes no other kind
// of entry. Needs no memory.
void RemoveIfStillMade(const TMadeFolder& folder) {
  const FolderHandle parent(folder.parent);
  if (parent.Fd() < 0) return;
  struct stat st {};
  if (::fstat(parent.Fd(), &st) != 0 || !Same(st, folder.parentDevice, folder.parentInode)) return;
  if (::fstatat(parent.Fd(), folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      !Same(st, folder.device, folder.inode)) {
    return;
  }
  ::unlinkat(parent.Fd(), folder.name.c_str(), AT_REMOVEDIR);  // only while empty
}

}  // namespace

TMadeFolders::TMadeFolders(const std::string& folder) {
  try {
    // From the folder up to the first one there, then down again; each
    // folder is made in the one above as the path names it, so that a
    // path through ".." makes what the system reaches, no more.
    std::vector<std::string> toMake{WithoutSlash(folder)};
    // The folder above the last one tried is there now: a folder still
    // missing above it is no folder at all (a dangling link, a folder
    // removed meanwhile).
    bool aboveIsThere = false;
    while (!toMake.empty()) {
      TMadeFolder made;
      const int result = MakeOne(toMake.back(), made);
      if (result == ENOENT) {
        if (aboveIsThere || made.parent == toMake.back()) Fail(ENOENT, toMake.back());
        toMake.push_back(made.parent);
        continue;
      }
      if (result == 0) {
        Made(std::move(made));
      } else if (result != EEXIST) {
        Fail(result, toMake.back());
      }
      toMake.pop_back();
      aboveIsThere = true;
    }
  } catch (...) {
    RemoveMade();
    throw;
  }
}

TMadeFolders::~TMadeFolders() {
  RemoveMade();
}

void TMadeFolders::Keep() {
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  for (const auto& entry : made_) registry.folders.erase(entry.first);
  made_.clear();
}

void TMadeFolders::Made(TMadeFolder folder) {
  Registry& registry = Folders();
  try {
    made_.reserve(made_.size() + 1);  // so that the last step below cannot fail
    std::lock_guard hold(registry.lock);
    // An end has looked for the folders already: this one is not on its list.
    if (registry.closed) Fail(ECANCELED, folder.parent + "/" + folder.name);
    const std::uint64_t key = registry.lastKey + 1;
    registry.folders.emplace(key, folder);
    registry.lastKey = key;
    made_.emplace_back(key, std::move(folder));
  } catch (...) {
    RemoveIfStillMade(folder);  // not listed anywhere: nobody else would
    throw;
  }
}

void TMadeFolders::RemoveMade() {
  // Removed while still listed, so that an end meanwhile removes them too
  // rather than not at all.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveIfStillMade(it->second);
  Keep();
}

void TFoldersAtEnd::RemoveEmpty() const {
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveIfStillMade(it->second);
}

TFoldersAtEnd TakeMadeFoldersBeforeTermination() {
  TFoldersAtEnd taken;
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  registry.closed = true;
  taken.folders_.swap(registry.folders);
  return taken;
}

}  // namespace net
