#include "net/made_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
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

// The length of the first `length` characters of `path` without the "/"
// at their end ("/" stays "/").
std::size_t WithoutSlash(const std::string& path, std::size_t length) {
  while (length > 1 && path[length - 1] == '/') --length;
  return length;
}

// Where the name of the folder that `path`'s first `length` characters
// name begins; the folder it lies in comes before.
std::size_t NameStart(const std::string& path, std::size_t length) {
  const std::size_t slash = path.rfind('/', length - 1);
  return slash == std::string::npos ? 0 : slash + 1;
}

// Copies `length` characters of `text` from `from` into `out` with a NUL
// after them: the C string of part of a path, without the heap. False when
// they do not fit (no path that long can be reached anyway).
bool CopyPart(char (&out)[PATH_MAX], const std::string& text, std::size_t from, std::size_t length) {
  if (length >= sizeof out) return false;
  text.copy(out, length, from);
  out[length] = '\0';
  return true;
}

// The folder `folder` was made in, as its path names it: what comes before
// its name, "." when nothing does and "/" when only "/" does.
bool ParentOf(char (&out)[PATH_MAX], const TMadeFolder& folder) {
  if (folder.nameStart == 0) return CopyPart(out, ".", 0, 1);
  return CopyPart(out, *folder.path, 0, WithoutSlash(*folder.path, folder.nameStart));
}

bool NameOf(char (&out)[PATH_MAX], const TMadeFolder& folder) {
  return CopyPart(out, *folder.path, folder.nameStart, folder.length - folder.nameStart);
}

bool Same(const struct stat& st, dev_t device, ino_t inode) {
  return st.st_dev == device && st.st_ino == inode;
}

// Holds a descriptor of a folder reached by its path, for looking into it
// without reading it (a folder the user may only pass through will do).
class FolderHandle {
 public:
  explicit FolderHandle(const char* path) : fd_(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Makes the folder that the first `made.length` characters of `*made.path`
// name, unless it is there: 0 with `made` filled when this call made it,
// EEXIST when something is there already, ENOENT when the folder it goes
// in is missing, or the error.
int MakeOne(TMadeFolder& made) {
  made.nameStart = NameStart(*made.path, made.length);
  char parentPath[PATH_MAX];
  char name[PATH_MAX];
  if (!ParentOf(parentPath, made) || !NameOf(name, made)) return ENAMETOOLONG;
  // "/", "." and ".." name folders there already: nothing of them is
  // ever ours.
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    char whole[PATH_MAX];
    if (!CopyPart(whole, *made.path, 0, made.length)) return ENAMETOOLONG;
    return FolderHandle(whole).Fd() >= 0 ? EEXIST : errno;
  }
  const FolderHandle parent(parentPath);
  if (parent.Fd() < 0) return errno;
  struct stat st {};
  if (::fstat(parent.Fd(), &st) != 0) return errno;
  made.parentDevice = st.st_dev;
  made.parentInode = st.st_ino;
  if (::mkdirat(parent.Fd(), name, kNewFolderMode) != 0) return errno;
  // What stands under the name now; only someone who may write the parent
  // could have put something else there since.
  if (::fstatat(parent.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return EEXIST;
  made.device = st.st_dev;
  made.inode = st.st_ino;
  return 0;
}

// Removes `folder` while it is empty and still the folder made: reached
// through the same parent, and the same device and inode under its name.
// The name's own link is never followed, and rmdir removes no other kind
// of entry. Needs no memory.
void RemoveIfStillMade(const TMadeFolder& folder) {
  char parentPath[PATH_MAX];
  char name[PATH_MAX];
  if (!ParentOf(parentPath, folder) || !NameOf(name, folder)) return;
  const FolderHandle parent(parentPath);
  if (parent.Fd() < 0) return;
  struct stat st {};
  if (::fstat(parent.Fd(), &st) != 0 || !Same(st, folder.parentDevice, folder.parentInode)) return;
  if (::fstatat(parent.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      !Same(st, folder.device, folder.inode)) {
    return;
  }
  ::unlinkat(parent.Fd(), name, AT_REMOVEDIR);  // only while empty
}

}  // namespace

TMadeFolders::TMadeFolders(const std::string& folder) {
  try {
    if (folder.empty()) Fail(ENOENT, folder);
    auto whole = std::make_shared<const std::string>(folder);
    // From the folder up to the first one there, then down again; each
    // folder is made in the one above as the path names it, so that a
    // path through ".." makes what the system reaches, no more. Each
    // folder on the way is a first part of the path: its length says
    // which.
    std::vector<std::size_t> toMake{WithoutSlash(*whole, whole->size())};
    // The folder above the last one tried is there now: a folder still
    // missing above it is no folder at all (a dangling link, a folder
    // removed meanwhile).
    bool aboveIsThere = false;
    while (!toMake.empty()) {
      TMadeFolder made;
      made.path = whole;
      made.length = toMake.back();
      const int result = MakeOne(made);
      if (result == ENOENT) {
        // The first folder of a path lies in "." or "/", which are there.
        const std::size_t above = WithoutSlash(*whole, made.nameStart);
        if (aboveIsThere || made.nameStart == 0 || (above == 1 && (*whole)[0] == '/')) {
          Fail(ENOENT, whole->substr(0, made.length));
        }
        toMake.push_back(above);
        continue;
      }
      if (result == 0) {
        Made(made);
      } else if (result != EEXIST) {
        Fail(result, whole->substr(0, made.length));
      }
      toMake.pop_back();
      aboveIsThere = true;
    }
    // Something was there already under the folder's own name.
    struct stat st {};
    if (::stat(whole->c_str(), &st) != 0) Fail(errno, *whole);
    if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR, *whole);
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

void TMadeFolders::Made(const TMadeFolder& folder) {
  Registry& registry = Folders();
  try {
    made_.reserve(made_.size() + 1);  // so that the last step below cannot fail
    std::lock_guard hold(registry.lock);
    // An end has looked for the folders already: this one is not on its list.
    if (registry.closed) Fail(ECANCELED, folder.path->substr(0, folder.length));
    const std::uint64_t key = registry.lastKey + 1;
    registry.folders.emplace(key, folder);
    registry.lastKey = key;
    made_.emplace_back(key, folder);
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
