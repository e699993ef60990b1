#include "upgrade/work_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "database/file_name_check.h"
#include "database/file_paths.h"
#include "upgrade/file_copy.h"
#include "upgrade/upgrade_errors.h"

namespace projectdb {
namespace {

// The working folder's name: this prefix, then six characters
// (scratch_entries.h).
constexpr std::string_view kFolderPrefix = ".~upgrade-";
// May remove any file from any folder (CAP_FOWNER).
constexpr uid_t kSuperUser = 0;
// Why an upgrade whose project file another program saved meanwhile ends.
constexpr const char* kReplacedMeanwhile = "the project file was replaced during the upgrade";

std::string Reason() {
  return std::strerror(errno);
}

// Renames `from` to `to` unless a file of that name exists: 0, or the
// error (EEXIST when the name is taken). File systems without an atomic
// no-replace rename get a link and an unlink, which never replace either.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  (void)::unlink(from.c_str());
  return 0;
}

// The upgrade replaces the file through its folder, which a file's own
// permissions do not stop; it must not replace a file the caller may not
// write. A file that no one may write was made read-only by its owner and
// stays as it is also for a caller whose privileges would let it write.
void CheckWritable(const std::string& path, const std::string& fileName, const struct stat& status) {
  constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
  if ((status.st_mode & kAnyWriteBit) == 0) throw TUpgradeRefusal("project file is read-only", fileName);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return;
  if (errno == EACCES || errno == EPERM || errno == EROFS) {
    throw TUpgradeRefusal("project file is read-only", fileName);
  }
  throw EUpgradeError("Cannot open file \"" + fileName + "\". " + Reason());
}

// A converted file leaves its name, which takes the right to remove it
// from its folder: write permission on the folder and, in a folder with
// the sticky bit (like /tmp), owning the file or the folder. Without it the
// old file would stay beside the converted one, and every later call would
// convert it again.
void CheckMovable(const std::string& path, const std::string& fileName, const struct stat& status) {
  const std::string folder = FolderPathOf(path);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0 ||
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      throw TUpgradeRefusal("project file cannot be moved from its folder", fileName);
    }
    throw EUpgradeError("Cannot open the folder of \"" + fileName + "\". " + Reason());
  }
  const uid_t user = ::geteuid();
  const bool sticky = (folderStatus.st_mode & S_ISVTX) != 0;
  if (sticky && user != kSuperUser && user != status.st_uid && user != folderStatus.st_uid) {
    throw TUpgradeRefusal("project file cannot be moved from its folder", fileName);
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TWorkCopy::TWorkCopy(const std::string& fileName, TPlacing placing) : originalName_(fileName) {
  const TPathParts parts = SplitFilePath(fileName);
  const auto folder = FileSystemPathOf(parts.Folder);
  const auto name = FileSystemPathOf(parts.Name);
  if (!folder || !name) throw TUpgradeRefusal("file name has no file-system form", fileName);
  originalPath_ = *folder + *name;
  originalFolderName_ = parts.Folder;
  originalFolderPath_ = *folder;

  // Held until the copy has taken the file's place (or been removed).
  lock_.emplace(originalPath_, fileName);
  const struct stat& st = lock_->Status();
  CheckWritable(originalPath_, fileName, st);
  if (placing == TPlacing::MoveAway) CheckMovable(originalPath_, fileName, st);
  originalSize_ = static_cast<int64_t>(st.st_size);
  kept_ = TKeptOwnership::Of(lock_->Get(), st);
  if (!kept_) throw EUpgradeError("Cannot open file \"" + fileName + "\". " + Reason());

  // Working folders whose lock nobody holds were left by upgrades that
  // died, of this file or of another one in the folder.
  RemoveScratchLeftovers(*folder, kFolderPrefix, TScratchKind::Folder);
  folder_.emplace(*folder, kFolderPrefix, TScratchKind::Folder);
  if (!folder_->Valid()) {
    throw EUpgradeError("Cannot create a working copy beside \"" + fileName + "\". " + Reason());
  }
  // The part of the folder's name that was made is ASCII, the same in GBK.
  folderPath_ = folder_->Path();
  folderName_ = std::string(parts.Folder) + folderPath_.substr(folder->size());
  path_ = folderPath_ + "/" + *name;
  name_ = folderName_ + "/" + std::string(parts.Name);
  const TFileHandle copy = TFileHandle::Made(
      [&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  struct stat made {};
  if (!copy.Valid() || ::fstat(copy.Get(), &made) != 0) {
    throw EUpgradeError("Cannot copy \"" + fileName + "\" to a working copy beside it. " + Reason());
  }
  // The upgraded file gets the owner and group the caller may give it;
  // with the file's mode and ACL it must still let the caller in (or the
  // caller could not upgrade it again), and must not shut out the owner or
  // the group it may not keep.
  if (!kept_->LeavesAccessAsItWas(made))
    throw TUpgradeRefusal("owner and mode cannot both be kept", fileName);
  if (!CopyFileContents(lock_->Get(), copy.Get())) {
    throw EUpgradeError("Cannot copy \"" + fileName + "\" to a working copy beside it. " + Reason());
  }
}

TWorkCopy::~TWorkCopy() {
  // The placed file's folder entry is forced to disk here rather than at
  // once, so that nothing comes between placing the file and what the
  // caller does next (the backup copy's own placing). Then the working
  // folder goes with whatever it still holds, then the locks.
  if (!placedPath_.empty()) SyncFolderOf(placedPath_, placed_.Get());
}

TWorkingNames TWorkCopy::WorkingNames() const {
  return {originalFolderName_, originalFolderPath_, folderName_, folderPath_};
}

void TWorkCopy::PrepareToPlace() {
  // Open for writing: on NFS an exclusive flock needs it.
  TFileHandle copy =
      TFileHandle::Made([&] { return ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); });
  // Nothing else knows the copy yet, so its lock is free.
  if (!copy.Valid() || !copy.TryLock() || !kept_->ApplyTo(copy.Get(), lock_->Get()) ||
      ::fsync(copy.Get()) != 0) {
    throw EUpgradeError("Cannot finish the upgraded copy of \"" + originalName_ + "\". " + Reason());
  }
  placed_ = std::move(copy);
}

bool TWorkCopy::NameHoldsTheCopiedFile() const {
  const struct stat& copied = lock_->Status();
  struct stat atName {};
  struct stat now {};
  // A program may set the modification time back after writing (touch
  // -r); the status change time it cannot, and a write sets it too.
  const auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return ::lstat(originalPath_.c_str(), &atName) == 0 && ::fstat(lock_->Get(), &now) == 0 &&
         SameFile(atName, copied) && now.st_size == copied.st_size && same(now.st_mtim, copied.st_mtim) &&
         same(now.st_ctim, copied.st_ctim);
}

void TWorkCopy::ReplaceOriginal() {
  PrepareToPlace();
  if (!NameHoldsTheCopiedFile()) throw TUpgradeRefusal(kReplacedMeanwhile, originalName_);
  if (::rename(path_.c_str(), originalPath_.c_str()) != 0) {
    throw EUpgradeError("Cannot replace \"" + originalName_ + "\" by its upgraded copy. " + Reason());
  }
  placedPath_ = originalPath_;
}

std::string TWorkCopy::MoveToFreeName(const std::function<std::string(uint64_t)>& nameFor) {
  PrepareToPlace();
  if (!NameHoldsTheCopiedFile()) throw TUpgradeRefusal(kReplacedMeanwhile, originalName_);
  for (uint64_t n = 0;; ++n) {
    const std::string name = nameFor(n);
    const auto path = FileSystemPathOf(name);
    if (!path) throw EUpgradeError("Cannot rename \"" + originalName_ + "\" to \"" + name + "\"");
    const int error = MoveWithoutReplacing(path_, *path);
    if (error == EEXIST) continue;
    if (error != 0) {
      errno = error;
      throw EUpgradeError("Cannot rename \"" + originalName_ + "\" to \"" + name + "\". " + Reason());
    }
    // The upgraded file now stands under its new name; the project file's
    // old name goes at once, unless a newer file took it during the move:
    // the upgraded file then goes back into the working folder, which
    // takes it away. Should either fail, the file at the old name stays as
    // it is beside the upgraded one.
    if (!NameHoldsTheCopiedFile()) {
      struct stat placed {};
      struct stat atName {};
      if (::fstat(placed_.Get(), &placed) == 0 && ::lstat(path->c_str(), &atName) == 0 &&
          SameFile(placed, atName)) {
        (void)MoveWithoutReplacing(*path, path_);
      }
      throw TUpgradeRefusal(kReplacedMeanwhile, originalName_);
    }
    (void)::unlink(originalPath_.c_str());
    placedPath_ = *path;
    return name;
  }
}

}  // namespace projectdb
