#include "net/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net/closed_to_others.h"
#include "net/proc_fd_name.h"

namespace net {
namespace {

constexpr int kHoldFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The longest folder path handed on: the system's bound on a path, which
// an opener could not use beyond.
constexpr std::size_t kLongestPath = 4096;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TPlacedFile::Openable No(std::string reason) {
  return {false, {}, std::move(reason)};
}

// Whether no one else may change the folder held at `folderFd` (of
// `folderSt`) or any folder above it up to the root, each checked from
// the one below through "..", which no one can lead elsewhere. The cost
// grows with the depth alone, and two folders are held at a time.
bool AncestorsClosedToOthers(int folderFd, const struct stat& folderSt) {
  struct stat childSt = folderSt;
  int childFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (childFd < 0) return false;
  for (;;) {
    const int parentFd = ::openat(childFd, "..", kHoldFlags);
    struct stat parentSt {};
    const bool reached = parentFd >= 0 && ::fstat(parentFd, &parentSt) == 0;
    ::close(childFd);
    if (!reached) {
      if (parentFd >= 0) ::close(parentFd);
      return false;
    }
    if (SameFile(parentSt, childSt)) {  // the root: its ".." is itself
      ::close(parentFd);
      return OwnedByUserOrRoot(childSt);
    }
    if (!EntryClosedToOthers(parentFd, parentSt, childSt)) {
      ::close(parentFd);
      return false;
    }
    childFd = parentFd;
    childSt = parentSt;
  }
}

}  // namespace

TPlacedFile::TPlacedFile(THeldFolderPtr folder, std::string name, int fileFd)
    : folder_(std::move(folder)), name_(std::move(name)), fileFd_(fileFd) {}

TPlacedFile::~TPlacedFile() {
  if (fileFd_ >= 0) ::close(fileFd_);
}

TPlacedFile::TPlacedFile(TPlacedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      fileFd_(std::exchange(other.fileFd_, -1)) {}

TPlacedFile::Openable TPlacedFile::CheckOpenable(bool walkClosedToOthers) const {
  const int folderFd = folder_->Fd();
  struct stat fileSt {};
  struct stat folderSt {};
  if (fileFd_ < 0 || ::fstat(fileFd_, &fileSt) != 0) return No("it could not be held");
  if (::fstat(folderFd, &folderSt) != 0) return No("its folder could not be looked at");
  if (!FileClosedToOthers(fileFd_, fileSt)) return No("another user may write it");
  if (!walkClosedToOthers || !EntryClosedToOthers(folderFd, folderSt, fileSt) ||
      !AncestorsClosedToOthers(folderFd, folderSt)) {
    return No("another user may change a folder on its path");
  }
  // The folder's path as the system knows it now; one that is gone shows
  // with " (deleted)" after it, and then leads elsewhere or nowhere.
  std::string folderPath(kLongestPath, '\0');
  const ssize_t n = ::readlink(TProcFdName(folderFd).c_str(), folderPath.data(), folderPath.size());
  if (n < 0 || static_cast<std::size_t>(n) >= folderPath.size()) {
    return No(std::string("its path could not be formed (") + std::strerror(n < 0 ? errno : ENAMETOOLONG) +
              ")");
  }
  folderPath.resize(static_cast<std::size_t>(n));
  struct stat named {};
  if (folderPath.empty() || folderPath.front() != '/' || ::stat(folderPath.c_str(), &named) != 0 ||
      !SameFile(named, folderSt)) {
    return No("its path could not be formed (its folder is gone)");
  }
  std::string path = folderPath == "/" ? "" : folderPath;
  path += '/';
  path += name_;
  // Last of all: the name still leads to the very file placed.
  if (::fstatat(folderFd, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, fileSt)) {
    return No("its name no longer leads to the file downloaded");
  }
  return {true, std::move(path), {}};
}

}  // namespace net
