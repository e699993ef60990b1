#include "upgrade/held_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// How code that takes names reaches a descriptor of this process.
constexpr std::string_view kProcDescriptors = "/proc/self/fd/";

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

}  // namespace projectdb
