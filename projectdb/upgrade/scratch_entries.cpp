#include "upgrade/scratch_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "lib/file_helpers.h"
#include "support/system_calls.h"
#include "support/unique_name.h"
#include "upgrade/file_modes.h"
#include "upgrade/held_folder.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// Another upgrade may take a new entry for a leftover in the moment
// between its making and its lock, and remove it; a name may also be
// taken already. A new name is then tried. Each such upgrade holds the
// entry only while it removes it, so a few attempts always suffice unless
// something else keeps removing them.
constexpr int kMakeAttempts = 16;

// Keeps the file open at `fd` private whatever the umask made it.
bool MakePrivate(int fd) {
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) return false;
  return (st.st_mode & kPermissionBits) == kPrivateFile || sys::fchmod(fd, kPrivateFile) == 0;
}

// The longest name of a file (NAME_MAX): what a lock file may claim.
constexpr size_t kLongestName = 255;

// Whether `name` is one of a scratch entry of the prefix `prefix`: the
// prefix, then the six characters drawn for it.
bool IsScratchName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + datamend::kUniquePartLength &&
         name.substr(0, prefix.size()) == prefix &&
         std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(),
                     datamend::IsUniqueNameCharacter);
}

// The name of the file that the lock file open at `lock` claims for its
// upgrade (TScratchEntry::Claim); empty when it claims none, or nothing
// that could be a name of the folder.
std::string ClaimedName(int lock) {
  std::string name(kLongestName + 1, '\0');
  const ssize_t n = sys::pread(lock, name.data(), name.size(), 0);
  if (n <= 0 || static_cast<size_t>(n) > kLongestName) return {};
  name.resize(static_cast<size_t>(n));
  const bool aName =
      name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  return aName ? name : std::string();
}

// Removes from the working folder open at `entry` what its upgrade made
// there, all but its lock file `lockName`: the file the lock file claims
// and the archive code's temporary files. Nothing else: a folder that
// someone moved to a working folder's name keeps what it held, and the
// folder itself then stays too.
void RemoveWhatTheUpgradeMade(int entry, const std::string& lockName, int lock) {
  const std::string claimed = ClaimedName(lock);
  const auto made = [&](std::string_view name) {
    return (!claimed.empty() && name == claimed) || IsScratchName(name, datamend::kTempFilePrefix);
  };
  for (const std::string& name : NamesIn(entry, made)) {
    if (name != lockName) (void)sys::unlinkat(entry, name.c_str(), 0);
  }
}

// Opens the lock file of the working folder open at `entry`, open for
// reading and writing, and tells its name. The lock file is named as its
// folder was when it was made, and the folder may have been renamed since
// (by whoever may write the folder above it): it is found as the one
// regular file of the caller's in it named like a working folder, with no
// other link. None is ever made here: a folder without one is no working
// folder of an upgrade, or one whose upgrade has let go of it, and is
// left as it is unless it is empty.
TFileHandle OpenLockFile(int entry, std::string_view prefix, std::string& name) {
  const std::vector<std::string> candidates =
      NamesIn(entry, [&](std::string_view n) { return IsScratchName(n, prefix); });
  if (candidates.size() != 1) return TFileHandle();
  name = candidates.front();
  TFileHandle lock(sys::openat(entry, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!lock.Valid() || sys::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    return TFileHandle();
  }
  return lock;
}

// Removes the working folder `name` of the folder open at `folder`, open
// at `entry`, whose lock file `lockName` (open at `lock`) holds the lock,
// for whoever took it for a leftover: what its upgrade made in it, then its
// lock file and the folder itself
// while the lock is held, so that an upgrade still before its own lock
// finds them gone and makes another. A network file system keeps a file
// removed while it is open under another name until it is closed, which
// keeps the folder; once the lock file is closed, the folder is removed
// if it is empty by then (which, being empty, can be no running
// upgrade's), or else by the next upgrade that finds it.
void RemoveLeftoverFolder(int folder, const std::string& name, int entry, const std::string& lockName,
                          TFileHandle& lock) {
  RemoveWhatTheUpgradeMade(entry, lockName, lock.Get());
  (void)sys::unlinkat(entry, lockName.c_str(), 0);
  const bool removed = sys::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
  lock.Close();
  if (!removed && StillAtName(folder, name, entry)) (void)sys::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// Removes a scratch entry that this upgrade made, `name` in the folder
// open at `folder` (a working folder open at `entry`, or a file), whose
// lock `lock` holds. No other upgrade makes an entry of that name while it
// stands, so the lock can go first: a file closed before it is removed
// leaves nothing behind on a network file system. Whoever takes the entry
// for a leftover meanwhile removes what this removes. A name that no
// longer holds the entry (another user of the folder moved it away) is
// left to whatever stands there now.
void RemoveOwnEntry(TScratchKind kind, int folder, const std::string& name, int entry, TFileHandle& lock) {
  const bool folderKind = kind == TScratchKind::Folder;
  if (folderKind) RemoveWhatTheUpgradeMade(entry, name, lock.Get());
  const bool atName = StillAtName(folder, name, folderKind ? entry : lock.Get());
  lock.Close();
  if (folderKind) (void)sys::unlinkat(entry, name.c_str(), 0);
  if (atName) (void)sys::unlinkat(folder, name.c_str(), folderKind ? AT_REMOVEDIR : 0);
}

// Opens the entry `name` of the folder open at `folder`: a folder of the
// caller's, or a file of the caller's that has no other link, open for
// reading and writing. A link is not followed, and
// what stands at the name must be what was looked at.
TFileHandle OpenLeftover(int folder, const std::string& name, TScratchKind kind) {
  struct stat seen {};
  if (sys::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || seen.st_uid != ::geteuid()) {
    return TFileHandle();
  }
  const bool fits =
      kind == TScratchKind::Folder ? S_ISDIR(seen.st_mode) : S_ISREG(seen.st_mode) && seen.st_nlink == 1;
  if (!fits) return TFileHandle();
  // Not blocking, should a pipe have taken the name since.
  const int flags = (kind == TScratchKind::Folder ? O_RDONLY | O_DIRECTORY : O_RDWR | O_NONBLOCK);
  TFileHandle entry = TFileHandle(sys::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!entry.Valid() || sys::fstat(entry.Get(), &opened) != 0 || !SameInode(opened, seen))
    return TFileHandle();
  return entry;
}

// What making a scratch entry came to.
enum class TMade {
  Done,
  TryAnother,  // the name was taken, or the entry was taken for a leftover before its lock
  Failed,      // errno tells why
};

}  // namespace

void RemoveScratchLeftovers(const TFileHandle& held, std::string_view prefix, TScratchKind kind) {
  // Finding leftovers takes a listing; a folder the caller may not read
  // keeps them.
  const TFileHandle folder = OpenForListing(held);
  if (!folder.Valid()) return;
  const auto made = [&](std::string_view name) { return IsScratchName(name, prefix); };
  for (const std::string& name : NamesIn(folder.Get(), made)) {
    TFileHandle entry = OpenLeftover(folder.Get(), name, kind);
    if (!entry.Valid()) continue;
    if (kind == TScratchKind::File) {
      // A lock that is held belongs to a running upgrade; while this one
      // holds it, no upgrade can take the file for its own. One that was
      // put in place meanwhile is no leftover.
      if (!entry.TryLock() || !StillAtName(folder.Get(), name, entry.Get())) continue;
      (void)sys::unlinkat(folder.Get(), name.c_str(), 0);
      continue;
    }
    // An empty working folder holds no lock file, so no running upgrade
    // holds it: at most one still before its lock file, which then finds
    // the folder gone and makes another.
    if (sys::unlinkat(folder.Get(), name.c_str(), AT_REMOVEDIR) == 0) continue;
    std::string lockName;
    TFileHandle lock = OpenLockFile(entry.Get(), prefix, lockName);
    if (!lock.Valid() || !lock.TryLock()) continue;
    RemoveLeftoverFolder(folder.Get(), name, entry.Get(), lockName, lock);
  }
}

TScratchEntry::TScratchEntry(const TFileHandle& folder, std::string_view prefix, TScratchKind kind)
    : folder_(folder.Duplicate()), kind_(kind) {
  if (!folder_.Valid()) return;
  const int held = folder_.Get();
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    const std::string name = std::string(prefix) + datamend::UniqueNamePart();
    TFileHandle entry;
    TFileHandle lock;
    // Makes the entry and its lock file; what comes of it.
    const auto make = [&]() -> TMade {
      if (kind == TScratchKind::File) {
        lock = TFileHandle(sys::openat(held, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       kPrivateFile));
        if (lock.Valid()) return TMade::Done;
        return errno == EEXIST ? TMade::TryAnother : TMade::Failed;
      }
      if (sys::mkdirat(held, name.c_str(), kPrivateFolder) != 0) {
        return errno == EEXIST ? TMade::TryAnother : TMade::Failed;
      }
      entry = TFileHandle(sys::openat(held, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Gone already: another upgrade took it for a leftover (or another
      // user of the folder put something else at its name).
      if (!entry.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return TMade::TryAnother;
        const int error = errno;
        (void)sys::unlinkat(held, name.c_str(), AT_REMOVEDIR);  // only ever an empty folder
        errno = error;
        return TMade::Failed;
      }
      struct stat st {};
      if (sys::fstat(entry.Get(), &st) != 0) return TMade::Failed;
      // Not the folder just made: another user's folder, or a folder of
      // the caller's that someone moved to the name (which may hold files
      // of its own). Left as it is.
      if (st.st_uid != ::geteuid() || !IsEmptyFolder(entry.Get())) {
        entry.Close();
        return TMade::TryAnother;
      }
      lock = TFileHandle(sys::openat(entry.Get(), name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
      if (lock.Valid()) {
        // A folder made private (0700) shows no write for its group or
        // others where the file system keeps the modes it is given, as
        // the lock file just made tells. One that does is a folder of
        // the caller's that someone who may write it moved to the name,
        // to have the upgrade work where they reach: left as it was. (A
        // file system that keeps no modes shows every file and folder
        // open to all, and keeps nobody out of anything.)
        struct stat lockStatus {};
        if (sys::fstat(lock.Get(), &lockStatus) != 0) return TMade::Failed;
        const bool keepsModes = (lockStatus.st_mode & 077) == 0;
        if (keepsModes && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
          (void)sys::unlinkat(entry.Get(), name.c_str(), 0);
          lock.Close();
          entry.Close();
          return TMade::TryAnother;
        }
        return TMade::Done;
      }
      // Gone, or given a lock file by another upgrade that took it for a
      // leftover and removes it.
      if (errno == ENOENT || errno == EEXIST) return TMade::TryAnother;
      const int error = errno;
      if (StillAtName(held, name, entry.Get())) (void)sys::unlinkat(held, name.c_str(), AT_REMOVEDIR);
      errno = error;
      return TMade::Failed;
    };
    const TMade made = make();
    if (made == TMade::TryAnother) continue;
    if (made == TMade::Failed) return;
    // Takes away what was made, keeping errno.
    const auto abandon = [&] {
      const int error = errno;
      RemoveOwnEntry(kind, held, name, entry.Get(), lock);
      errno = error;
    };
    if (!lock.TryLock()) {
      // Held: another upgrade took it for a leftover and removes it.
      if (errno == EWOULDBLOCK) continue;
      abandon();
      return;
    }
    // Removed between its making and the lock: the lock is worth nothing.
    const bool folderStands = kind == TScratchKind::File || StillAtName(held, name, entry.Get());
    const int lockFolder = kind == TScratchKind::Folder ? entry.Get() : held;
    if (!folderStands || !StillAtName(lockFolder, name, lock.Get())) continue;
    if (!MakePrivate(lock.Get())) {
      abandon();
      return;
    }
    entry_ = std::move(entry);
    lock_ = std::move(lock);
    name_ = name;
    return;
  }
  errno = EAGAIN;
}

TScratchEntry::~TScratchEntry() {
  if (lock_.Valid() && !renamed_) RemoveOwnEntry(kind_, folder_.Get(), name_, entry_.Get(), lock_);
}

bool TScratchEntry::Claim(const std::string& name) {
  if (!lock_.Valid() || kind_ != TScratchKind::Folder || name.empty() || name.size() > kLongestName) {
    errno = EINVAL;
    return false;
  }
  return sys::pwrite(lock_.Get(), name.data(), name.size(), 0) == static_cast<ssize_t>(name.size()) &&
         sys::fsync(lock_.Get()) == 0;
}

bool TScratchEntry::RenameTo(const std::string& target) {
  if (!lock_.Valid()) return false;
  // Whoever else may write the folder may have put something else at the
  // entry's name: that never takes the target's place, and the entry
  // moved there must be found there after.
  if (!StillAtName(folder_.Get(), name_, Get())) {
    errno = ESTALE;
    return false;
  }
  if (sys::renameat(folder_.Get(), name_.c_str(), folder_.Get(), target.c_str()) != 0) return false;
  renamed_ = true;
  if (!StillAtName(folder_.Get(), target, Get())) {
    errno = ESTALE;
    return false;
  }
  return true;
}

}  // namespace projectdb
