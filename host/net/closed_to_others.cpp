#include "net/closed_to_others.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "net/proc_fd_name.h"

namespace net {
namespace {

// The room first given to a user or group lookup; it doubles while the
// entry does not fit, up to the most any sane entry needs (a group that
// lists thousands of members). Past that the group counts as open.
constexpr std::size_t kFirstLookupRoom = 1024;
constexpr std::size_t kMostLookupRoom = std::size_t{1} << 20;

// An access ACL as the kernel keeps it: a 4-byte version, then 8 bytes an
// entry, beginning with its 2-byte tag (little-endian).
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
constexpr unsigned kAclNamedUser = 0x02;
constexpr unsigned kAclNamedGroup = 0x08;

// Runs a getpwuid_r-like `lookup(buffer, size, &found)` with room enough;
// answers whether it found the entry.
template <typename Lookup>
bool LookUp(std::vector<char>& room, Lookup lookup) {
  room.resize(kFirstLookupRoom);
  for (;;) {
    bool found = false;
    const int error = lookup(room.data(), room.size(), found);
    if (error == ERANGE && room.size() < kMostLookupRoom) {
      room.resize(room.size() * 2);
      continue;
    }
    return error == 0 && found;
  }
}

// The group `gid` is the user's own private group: the user's primary
// group, of the user's name, with no one else listed in it. A lookup that
// fails (or memory that runs out) leaves it open.
bool GroupIsUsersOwn(gid_t gid) {
  try {
    std::vector<char> userRoom;
    struct passwd user {};
    const uid_t uid = ::geteuid();
    if (!LookUp(userRoom, [&](char* buffer, std::size_t size, bool& found) {
          struct passwd* result = nullptr;
          const int error = ::getpwuid_r(uid, &user, buffer, size, &result);
          found = result != nullptr;
          return error;
        })) {
      return false;
    }
    if (user.pw_gid != gid || user.pw_name == nullptr) return false;
    std::vector<char> groupRoom;
    struct group group {};
    if (!LookUp(groupRoom, [&](char* buffer, std::size_t size, bool& found) {
          struct group* result = nullptr;
          const int error = ::getgrgid_r(gid, &group, buffer, size, &result);
          found = result != nullptr;
          return error;
        })) {
      return false;
    }
    if (group.gr_name == nullptr || std::strcmp(group.gr_name, user.pw_name) != 0) return false;
    for (char** member = group.gr_mem; member != nullptr && *member != nullptr; ++member) {
      if (std::strcmp(*member, user.pw_name) != 0) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The file held at `fd` has an access ACL that names a user or group (or
// its ACL could not be read).
bool HasNamedAclEntries(int fd) {
  const TProcFdName name(fd);
  const ssize_t size = ::getxattr(name.c_str(), kAccessAcl, nullptr, 0);
  if (size < 0) return errno != ENODATA && errno != ENOTSUP;
  try {
    std::vector<unsigned char> acl(static_cast<std::size_t>(size));
    const ssize_t n = ::getxattr(name.c_str(), kAccessAcl, acl.data(), acl.size());
    if (n < 0) return true;
    for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= static_cast<std::size_t>(n);
         at += kAclEntrySize) {
      const unsigned tag = acl[at] | (static_cast<unsigned>(acl[at + 1]) << 8);
      if (tag == kAclNamedUser || tag == kAclNamedGroup) return true;
    }
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// Someone besides the user may write the file held at `fd` (of `file`),
// going by its mode: others, or a group that is not the user's alone.
bool OthersMayWrite(int fd, const struct stat& file) {
  if ((file.st_mode & S_IWOTH) != 0) return true;
  if ((file.st_mode & S_IWGRP) == 0) return false;
  return !GroupIsUsersOwn(file.st_gid) || HasNamedAclEntries(fd);
}

}  // namespace

bool OwnedByUserOrRoot(const struct stat& file) {
  return file.st_uid == ::geteuid() || file.st_uid == 0;
}

bool FileClosedToOthers(int fd, const struct stat& file) {
  return OwnedByUserOrRoot(file) && !OthersMayWrite(fd, file);
}

bool EntryClosedToOthers(int folderFd, const struct stat& folder, const struct stat& entry) {
  if (!OwnedByUserOrRoot(folder) || !OwnedByUserOrRoot(entry)) return false;
  // In a sticky folder, only the entry's owner, the folder's and root may
  // rename or remove the entry: all of them the user or root here.
  return (folder.st_mode & S_ISVTX) != 0 || !OthersMayWrite(folderFd, folder);
}

}  // namespace net
