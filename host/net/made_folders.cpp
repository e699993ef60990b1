#include "net/made_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "net/system_failure.h"

namespace net {
namespace {

constexpr mode_t kNewFolderMode = 0777;  // narrowed by the process umask, as any new folder
// A folder looked into, never read: one the user may only pass through will do.
constexpr int kHoldFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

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

// The first `length` characters of `path`, for a failure's message only:
// formed on every step, they would cost the square of the depth.
[[noreturn]] void FailAt(int error, const std::string& path, std::size_t length) {
  ThrowSystemError(error, path.substr(0, length));
}

// Holds `fd`, or throws the error of the call that made it for the first
// `length` characters of `path`.
THeldFolderPtr Hold(int fd, const std::string& path, std::size_t length) {
  if (fd < 0) FailAt(errno, path, length);
  try {
    return std::make_shared<const THeldFolder>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// What became of a folder made, after an attempt to remove it.
enum class Removal {
  kSettled,  // removed, or no longer the folder made: nothing more to do
  kFailed,   // still there (not empty, or the file system refused): try again later
};

// Removes `folder` while it is empty and still the folder made: the same
// device and inode under its name in the held folder it was made in. The
// name's own link is never followed, and rmdir removes no other kind of
// entry. Needs no memory, and no path resolves again.
Removal RemoveIfStillMade(const TMadeFolder& folder) {
  const int madeInFd = folder.madeIn->Fd();
  struct stat st {};
  if (::fstatat(madeInFd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Removal::kSettled : Removal::kFailed;
  }
  if (!S_ISDIR(st.st_mode) || st.st_dev != folder.device || st.st_ino != folder.inode)
    return Removal::kSettled;
  if (::unlinkat(madeInFd, folder.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
    return Removal::kSettled;
  return Removal::kFailed;
}

}  // namespace

TMadeFolders::TMadeFolders(const std::string& folder) {
  try {
    if (folder.empty()) ThrowSystemError(ENOENT, folder);
    // One name at a time from a held folder, so that each step costs the
    // same however deep the path: "" and "." stay, ".." is the folder
    // above the one reached (as the system resolves it), a name there
    // already is followed once (a link the user keeps there included), and
    // a missing one is made and then held without following anything.
    THeldFolderPtr here = Hold(::open(folder.front() == '/' ? "/" : ".", kHoldFlags), folder, 0);
    for (std::size_t at = 0; at < folder.size();) {
      std::size_t end = folder.find('/', at);
      if (end == std::string::npos) end = folder.size();
      const std::string name = folder.substr(at, end - at);
      at = end + 1;
      if (name.empty() || name == ".") continue;
      int fd = ::openat(here->Fd(), name.c_str(), kHoldFlags);
      if (fd >= 0 || errno != ENOENT || name == "..") {
        here = Hold(fd, folder, end);
        continue;
      }
      if (::mkdirat(here->Fd(), name.c_str(), kNewFolderMode) != 0) {
        if (errno != EEXIST) FailAt(errno, folder, end);
        // Made by someone else meanwhile, or a dangling link: there already.
        here = Hold(::openat(here->Fd(), name.c_str(), kHoldFlags), folder, end);
        continue;
      }
      THeldFolderPtr made = Hold(::openat(here->Fd(), name.c_str(), kHoldFlags | O_NOFOLLOW), folder, end);
      struct stat st {};
      if (::fstat(made->Fd(), &st) != 0) FailAt(errno, folder, end);
      // Only someone who may write the folder above could have put another
      // folder under the name since: one that is not this user's is not
      // recorded, so it is never removed.
      if (st.st_uid == ::geteuid()) Record(TMadeFolder{here, name, st.st_dev, st.st_ino});
      here = std::move(made);
    }
    target_ = std::move(here);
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

void TMadeFolders::Record(TMadeFolder folder) {
  Registry& registry = Folders();
  try {
    made_.reserve(made_.size() + 1);  // so that the last step below cannot fail
    std::lock_guard hold(registry.lock);
    // An end has looked for the folders already: this one is not on its list.
    if (registry.closed) ThrowSystemError(ECANCELED, folder.name);
    const std::uint64_t key = registry.lastKey + 1;
    registry.folders.emplace(key, folder);
    registry.lastKey = key;
    made_.emplace_back(key, std::move(folder));
  } catch (...) {
    RemoveIfStillMade(folder);  // not listed anywhere: nobody else would
    throw;
  }
}

void TMadeFolders::Unlist(std::uint64_t key) {
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  registry.folders.erase(key);
}

void TMadeFolders::RemoveMade() {
  // Removed while still listed, so that an end meanwhile removes them too
  // rather than not at all; one that stays is left on the list.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (RemoveIfStillMade(it->second) == Removal::kSettled) Unlist(it->first);
  }
  made_.clear();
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
