#include "upgrade/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// How code that takes names reaches a descriptor of this thread. A thread
// may have a table of descriptors of its own (unshare(CLONE_FILES)), which
// /proc/self/fd, the process's, would not show.
constexpr std::string_view kProcDescriptors = "/proc/thread-self/fd/";
// Room for the records of one read of a folder listing.
constexpr size_t kListingBytes = 32 * 1024;
// Folders between a folder and the file system's root at the most: far
// more than any path the system takes (PATH_MAX, 4096 bytes, holds no more
// than 2048 of them).
constexpr int kDeepestPath = 4096;

// Whether nobody but the caller and root may change what the folder of
// status `st` holds.
bool PrivateFolder(const struct stat& st) {
  const bool ownersOnly = st.st_uid == ::geteuid() || st.st_uid == 0;
  const bool othersMayRename = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
  return ownersOnly && !othersMayRename;
}

}  // namespace

TFileHandle OpenHeldFolder(const std::string& path) {
  const char* name = path.empty() ? "." : path.c_str();
  return TFileHandle(sys::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

TFileHandle OpenFolderIn(const TFileHandle& folder, const std::string& name) {
  return TFileHandle(sys::openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

TFileHandle OpenForListing(const TFileHandle& folder) {
  return TFileHandle(sys::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TFileHandle OpenRegularFileIn(const TFileHandle& folder, const std::string& name, int flags) {
  TFileHandle file =
      TFileHandle(sys::openat(folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) return file;
  struct stat st {};
  if (sys::fstat(file.Get(), &st) != 0) {
    file.Close();  // errno kept
  } else if (!S_ISREG(st.st_mode)) {
    file.Close();
    errno = EINVAL;
  }
  return file;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StillAtName(int folder, const std::string& name, int fd) {
  struct stat atName {};
  struct stat opened {};
  return sys::fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
         sys::fstat(fd, &opened) == 0 && SameInode(atName, opened);
}

void SyncFolder(const TFileHandle& folder, int fileOnIt) {
  const TFileHandle listing = OpenForListing(folder);
  if (listing.Valid()) {
    (void)sys::fsync(listing.Get());
  } else if (fileOnIt >= 0) {
    (void)sys::syncfs(fileOnIt);
  }
}

std::vector<std::string> NamesIn(int fd, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::string> names;
  if (sys::lseek(fd, 0, SEEK_SET) != 0) return names;
  std::vector<char> records(kListingBytes);
  for (;;) {
    const ssize_t n = sys::getdents64(fd, records.data(), records.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      unsigned short length = 0;
      std::memcpy(&length, records.data() + at + offsetof(struct dirent64, d_reclen), sizeof length);
      if (length <= offsetof(struct dirent64, d_name) || at + length > static_cast<size_t>(n)) break;
      const char* nameAt = records.data() + at + offsetof(struct dirent64, d_name);
      const std::string_view name(nameAt, ::strnlen(nameAt, length - offsetof(struct dirent64, d_name)));
      at += length;
      if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
    }
  }
  return names;
}

bool IsEmptyFolder(int fd) {
  if (sys::lseek(fd, 0, SEEK_SET) != 0) return false;
  std::vector<char> records(kListingBytes);
  for (;;) {
    const ssize_t n = sys::getdents64(fd, records.data(), records.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      unsigned short length = 0;
      std::memcpy(&length, records.data() + at + offsetof(struct dirent64, d_reclen), sizeof length);
      if (length <= offsetof(struct dirent64, d_name) || at + length > static_cast<size_t>(n)) return false;
      const std::string_view name(records.data() + at + offsetof(struct dirent64, d_name));
      if (name != "." && name != "..") return false;
      at += length;
    }
  }
}

std::optional<std::string> NameThroughProc(const TFileHandle& folder) {
  std::string name = std::string(kProcDescriptors) + std::to_string(folder.Get());
  struct stat throughProc {};
  struct stat held {};
  if (sys::stat(name.c_str(), &throughProc) != 0 || sys::fstat(folder.Get(), &held) != 0 ||
      !SameInode(throughProc, held)) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> PrivatePathOf(const TFileHandle& folder) {
  std::vector<std::string> names;  // from the folder up
  TFileHandle here = folder.Duplicate();
  struct stat hereStatus {};
  if (!here.Valid() || sys::fstat(here.Get(), &hereStatus) != 0) return std::nullopt;
  for (int depth = 0; depth < kDeepestPath; ++depth) {
    if (!PrivateFolder(hereStatus)) return std::nullopt;
    TFileHandle parent(sys::openat(here.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentStatus {};
    if (!parent.Valid() || sys::fstat(parent.Get(), &parentStatus) != 0) return std::nullopt;
    if (SameInode(parentStatus, hereStatus)) {  // the root
      std::string path;
      for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + *name;
      return path.empty() ? "/" : path;
    }
    // The entry of the parent that leads here (a mount point's leads to
    // what is mounted on it).
    const std::vector<std::string> found = NamesIn(parent.Get(), [&](std::string_view name) {
      struct stat st {};
      return sys::fstatat(parent.Get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             SameInode(st, hereStatus);
    });
    if (found.size() != 1) return std::nullopt;
    names.push_back(found.front());
    here = std::move(parent);
    hereStatus = parentStatus;
  }
  return std::nullopt;
}

}  // namespace projectdb
