#include "upgrade/scratch_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace projectdb {
namespace {

// What mkostemp and mkdtemp replace, and the characters they put there.
constexpr std::string_view kUniquePart = "XXXXXX";

// Another upgrade may take a new entry for a leftover in the moment
// between its making and its lock, and remove it; a new name is then
// tried. Each such upgrade holds the entry only while it removes it, so a
// few attempts always suffice unless something else keeps removing them.
constexpr int kMakeAttempts = 16;

bool IsUniqueCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

// A listing of the folder open at `fd`, on a descriptor of its own, so
// that `fd` stays for the removals.
TDirHandle ListingOf(int fd) {
  TFileHandle copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return nullptr;
  TDirHandle dir(::fdopendir(copy.Get()));
  if (!dir) return nullptr;
  (void)copy.Release();  // the listing closes it
  ::rewinddir(dir.get());
  return dir;
}

// The names in the folder open at `fd` that `wanted` accepts; only those
// are kept, so a folder of many other files takes no memory for them.
template <typename Wanted>
std::vector<std::string> NamesIn(int fd, Wanted wanted) {
  std::vector<std::string> names;
  TDirHandle dir = ListingOf(fd);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
  }
  return names;
}

// Takes the lock of the entry open at `fd` unless another open of it holds
// it: false then (EWOULDBLOCK) or when it cannot be taken at all.
bool TakeLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Removes what the folder open at `fd` holds: files only, since nothing an
// upgrade writes makes folders inside it (a folder found there stays, and
// so does the folder itself).
void RemoveFilesIn(int fd) {
  for (const std::string& name : NamesIn(fd, [](std::string_view) { return true; })) {
    (void)::unlinkat(fd, name.c_str(), 0);
  }
}

// The folder at `folderPath` for open(): the current folder when empty.
const char* FolderToOpen(const std::string& folderPath) {
  return folderPath.empty() ? "." : folderPath.c_str();
}

// The name part of a path: the text after its last "/".
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the entry `name` of the folder open at `folder` for its lock: a
// folder of the caller's, or a file of the caller's that has no other
// link. A link is not followed, and what stands at the name must be what
// was looked at.
TFileHandle OpenLeftover(int folder, const std::string& name, TScratchKind kind) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || seen.st_uid != ::geteuid()) {
    return TFileHandle();
  }
  const bool fits =
      kind == TScratchKind::Folder ? S_ISDIR(seen.st_mode) : S_ISREG(seen.st_mode) && seen.st_nlink == 1;
  if (!fits) return TFileHandle();
  // Not blocking, should a pipe have taken the name since.
  const int flags = (kind == TScratchKind::Folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
  TFileHandle entry(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!entry.Valid() || ::fstat(entry.Get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino) {
    return TFileHandle();
  }
  return entry;
}

}  // namespace

void RemoveScratchLeftovers(const std::string& folderPath, std::string_view prefix, TScratchKind kind) {
  // Finding leftovers takes a listing; a folder the caller may not read
  // keeps them.
  TFileHandle folder(::open(FolderToOpen(folderPath), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return;
  const auto made = [&](std::string_view name) {
    return name.size() == prefix.size() + kUniquePart.size() && name.substr(0, prefix.size()) == prefix &&
           std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(), IsUniqueCharacter);
  };
  for (const std::string& name : NamesIn(folder.Get(), made)) {
    const TFileHandle entry = OpenLeftover(folder.Get(), name, kind);
    // A lock that is held belongs to a running upgrade; while this one
    // holds it, no upgrade can take the entry for its own.
    if (!entry.Valid() || !TakeLock(entry.Get())) continue;
    if (kind == TScratchKind::Folder) {
      RemoveFilesIn(entry.Get());
      (void)::unlinkat(folder.Get(), name.c_str(), AT_REMOVEDIR);
    } else {
      (void)::unlinkat(folder.Get(), name.c_str(), 0);
    }
  }
}

TScratchEntry::TScratchEntry(const std::string& folderPath, std::string_view prefix, TScratchKind kind)
    : folder_(::open(FolderToOpen(folderPath), O_PATH | O_DIRECTORY | O_CLOEXEC)), kind_(kind) {
  if (!folder_.Valid()) return;
  const std::string lead = folderPath.empty() || folderPath.back() == '/' ? folderPath : folderPath + "/";
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    std::string pattern = lead + std::string(prefix) + std::string(kUniquePart);
    TFileHandle entry;
    if (kind == TScratchKind::Folder) {
      if (::mkdtemp(pattern.data()) == nullptr) return;  // mode 0700, never an existing name
      entry = TFileHandle(
          ::openat(folder_.Get(), NameOf(pattern).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Gone already: another upgrade took it for a leftover.
      if (!entry.Valid() && errno == ENOENT) continue;
    } else {
      entry = TFileHandle(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600, never an existing name
      if (!entry.Valid()) return;
    }
    const int flags = kind == TScratchKind::Folder ? AT_REMOVEDIR : 0;
    if (!entry.Valid() || !TakeLock(entry.Get())) {
      const int error = errno;
      // Held: another upgrade took it for a leftover and removes it.
      if (entry.Valid() && error == EWOULDBLOCK) continue;
      (void)::unlinkat(folder_.Get(), NameOf(pattern).c_str(), flags);
      errno = error;
      return;
    }
    // Removed between its making and the lock: the lock is worth nothing.
    struct stat st {};
    if (::fstat(entry.Get(), &st) != 0) {
      const int error = errno;
      (void)::unlinkat(folder_.Get(), NameOf(pattern).c_str(), flags);
      errno = error;
      return;
    }
    if (st.st_nlink == 0) continue;
    entry_ = std::move(entry);
    name_ = NameOf(pattern);
    path_ = std::move(pattern);
    return;
  }
  errno = EAGAIN;
}

TScratchEntry::~TScratchEntry() {
  if (!entry_.Valid() || renamed_) return;
  // Removed while the lock is held, so no other upgrade works on it meanwhile.
  if (kind_ == TScratchKind::Folder) {
    RemoveFilesIn(entry_.Get());
    (void)::unlinkat(folder_.Get(), name_.c_str(), AT_REMOVEDIR);
  } else {
    (void)::unlinkat(folder_.Get(), name_.c_str(), 0);
  }
}

bool TScratchEntry::RenameTo(const std::string& target) {
  if (!entry_.Valid()) return false;
  if (::renameat(folder_.Get(), name_.c_str(), folder_.Get(), target.c_str()) != 0) return false;
  renamed_ = true;
  return true;
}

}  // namespace projectdb
