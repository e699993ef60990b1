#include "net/closed_to_others.h"

#include <unistd.h>

namespace net {
namespace {

// Write for the owning group (or the ACL's mask) and for others.
constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;

}  // namespace

bool OwnedByUserOrRoot(const struct stat& file) {
  return file.st_uid == ::geteuid() || file.st_uid == 0;
}

bool FileClosedToOthers(const struct stat& file) {
  return OwnedByUserOrRoot(file) && (file.st_mode & kWriteByOthers) == 0;
}

bool EntryClosedToOthers(const struct stat& folder, const struct stat& entry) {
  if (!OwnedByUserOrRoot(folder) || !OwnedByUserOrRoot(entry)) return false;
  // In a sticky folder, only the entry's owner, the folder's and root may
  // rename or remove the entry: all of them the user or root here.
  return (folder.st_mode & kWriteByOthers) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

}  // namespace net
