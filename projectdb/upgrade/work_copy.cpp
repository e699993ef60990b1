#include "upgrade/work_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/gbk_text.h"
#include "support/system_calls.h"
#include "upgrade/file_copy.h"
#include "upgrade/file_modes.h"
#include "upgrade/held_folder.h"
#include "upgrade/upgrade_errors.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// The working folder's name: this prefix, then six characters
// (scratch_entries.h).
constexpr std::string_view kFolderPrefix = ".~upgrade-";
// Why an upgrade whose project file another program saved meanwhile ends.
constexpr const char* kReplacedMeanwhile = "the project file was replaced during the upgrade";

std::string Reason() {
  return std::strerror(errno);
}

bool NoSuchFile(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Renames the entry `from` of the folder open at `fromFolder` to `to` of
// `toFolder` unless an entry of that name exists: 0, or the error (EEXIST
// when the name is taken). File systems without an atomic no-replace
// rename get a link and an unlink, which never replace either.
int MoveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (sys::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (sys::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return errno;
  (void)sys::unlinkat(fromFolder, from.c_str(), 0);
  return 0;
}

}  // namespace

TWorkCopy::TWorkCopy(const TProjectFileName& file, TPlacing placing) : file_(file) {
  OpenProjectFolder();
  // Held until the copy has taken the file's place (or been removed).
  lock_.emplace(folder_, file_.Entry(), file_.Name());
  CheckMayReplace(placing);
  originalSize_ = static_cast<int64_t>(lock_->Status().st_size);
  kept_ = TKeptOwnership::Of(lock_->Get(), lock_->Status());
  if (!kept_) throw EUpgradeError("Cannot open file \"" + file_.Name() + "\". " + Reason());
  MakeWorkingFolder();
  CopyProjectFile();
}

TWorkCopy::~TWorkCopy() {
  // The project folder's entries are forced to disk here rather than at
  // once, so that nothing comes between placing the file and what the
  // caller does next (the backup copy's own placing). Then the working
  // folder goes with whatever it still holds, then the locks.
  if (inPlace_) SyncFolder(folder_, placed_.Get());
}

void TWorkCopy::OpenProjectFolder() {
  folder_ = OpenHeldFolder(file_.FolderPath());
  if (!folder_.Valid()) {
    const int error = errno;
    if (NoSuchFile(error)) throw TUpgradeRefusal("no such project file", file_.Name());
    if (error == EACCES || error == EPERM) throw TUpgradeRefusal("project file is read-only", file_.Name());
    throw EUpgradeError("Cannot open the folder of \"" + file_.Name() + "\". " + Reason());
  }
  // The project database and the archive code take names, which /proc
  // ties to the folders held here. Without it they resolve a path again,
  // which leads to the held folder only where nobody else may change what
  // any folder on that path holds: the path the folder has now, checked
  // folder by folder.
  if (!NameThroughProc(folder_)) {
    privatePath_ = PrivatePathOf(folder_);
    // The project database takes GBK names: the path must have a GBK form
    // that leads back to it.
    if (privatePath_) privatePathName_ = Utf8ToGbk(*privatePath_);
    if (!privatePath_ || GbkToUtf8Exact(privatePathName_) != privatePath_) {
      throw TUpgradeRefusal("project folder is open to other users and /proc is missing", file_.Name());
    }
  }
}

// The upgrade replaces the file through its folder, which a file's own
// permissions do not stop; it must not replace a file the caller may not
// write (the lock's open for writing has shown that it may). A file that
// no one may write was made read-only by its owner and stays as it is
// also for a caller whose privileges would let it write.
//
// A converted file leaves its name, which takes the right to remove it
// from its folder: write permission on the folder and, in a folder with
// the sticky bit (like /tmp), owning the file or the folder. Without it the
// old file would stay beside the converted one, and every later call would
// convert it again.
void TWorkCopy::CheckMayReplace(TPlacing placing) const {
  constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
  const struct stat& status = lock_->Status();
  if ((status.st_mode & kAnyWriteBit) == 0) throw TUpgradeRefusal("project file is read-only", file_.Name());
  if (placing != TPlacing::MoveAway) return;
  struct stat folderStatus {};
  if (sys::fstat(folder_.Get(), &folderStatus) != 0 ||
      sys::faccessat(folder_.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      throw TUpgradeRefusal("project file cannot be moved from its folder", file_.Name());
    }
    throw EUpgradeError("Cannot open the folder of \"" + file_.Name() + "\". " + Reason());
  }
  const uid_t user = ::geteuid();
  const bool sticky = (folderStatus.st_mode & S_ISVTX) != 0;
  if (sticky && user != kSuperUser && user != status.st_uid && user != folderStatus.st_uid) {
    throw TUpgradeRefusal("project file cannot be moved from its folder", file_.Name());
  }
}

void TWorkCopy::MakeWorkingFolder() {
  // Working folders whose lock nobody holds were left by upgrades that
  // died, of this file or of another one in the folder.
  RemoveScratchLeftovers(folder_, kFolderPrefix, TScratchKind::Folder);
  work_.emplace(folder_, kFolderPrefix, TScratchKind::Folder);
  if (!work_->Valid()) {
    throw EUpgradeError("Cannot create a working copy beside \"" + file_.Name() + "\". " + Reason());
  }
  if (privatePath_) {
    // The part of the folder's name that was made is ASCII, the same in
    // GBK.
    const std::string separator = privatePath_->back() == '/' ? "" : "/";
    workFolderName_ = privatePathName_ + separator + work_->Name();
    workFolderPath_ = *privatePath_ + separator + work_->Name();
  } else if (const auto throughProc = NameThroughProc(work_->Handle())) {
    workFolderName_ = *throughProc;  // ASCII: the same in GBK
    workFolderPath_ = *throughProc;
  } else {
    // /proc led to the project folder a moment ago: no name by a path
    // stands in for it.
    throw EUpgradeError("Cannot name the working copy beside \"" + file_.Name() + "\" through /proc");
  }
  name_ = workFolderName_ + "/" + file_.EntryName();
}

void TWorkCopy::CopyProjectFile() {
  if (!work_->Claim(file_.Entry())) {
    throw EUpgradeError("Cannot create a working copy beside \"" + file_.Name() + "\". " + Reason());
  }
  const TFileHandle copy =
      TFileHandle(sys::openat(work_->Get(), file_.Entry().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  struct stat made {};
  if (!copy.Valid() || sys::fstat(copy.Get(), &made) != 0) {
    throw EUpgradeError("Cannot copy \"" + file_.Name() + "\" to a working copy beside it. " + Reason());
  }
  // The upgraded file gets the owner and group the caller may give it;
  // with the file's mode and ACL it must still let the caller in (or the
  // caller could not upgrade it again), and must not shut out the owner or
  // the group it may not keep.
  if (!kept_->LeavesAccessAsItWas(made)) {
    throw TUpgradeRefusal("owner and mode cannot both be kept", file_.Name());
  }
  if (!CopyFileContents(lock_->Get(), copy.Get(), &copied_)) {
    throw EUpgradeError("Cannot copy \"" + file_.Name() + "\" to a working copy beside it. " + Reason());
  }
}

TWorkingNames TWorkCopy::WorkingNames() const {
  return {file_.FolderName(), file_.FolderPath(), workFolderName_, workFolderPath_};
}

TFileHandle TWorkCopy::OpenCopy() const {
  return OpenRegularFileIn(work_->Handle(), file_.Entry(), O_RDONLY);
}

void TWorkCopy::PrepareToPlace() {
  // Open for writing: on NFS an exclusive flock needs it. Nothing else
  // knows the copy yet, so its lock is free.
  TFileHandle copy = OpenRegularFileIn(work_->Handle(), file_.Entry(), O_RDWR);
  // The copy the archive code left: the caller's, and known by no other
  // name, so that what is placed is nothing else.
  struct stat st {};
  if (copy.Valid() && sys::fstat(copy.Get(), &st) != 0) {
    copy.Close();  // errno kept
  } else if (copy.Valid() && (st.st_uid != ::geteuid() || st.st_nlink != 1)) {
    copy.Close();
    errno = EPERM;
  }
  if (!copy.Valid() || !copy.TryLock() || !kept_->ApplyTo(copy.Get(), lock_->Get()) ||
      sys::fsync(copy.Get()) != 0) {
    throw EUpgradeError("Cannot finish the upgraded copy of \"" + file_.Name() + "\". " + Reason());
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
  if (sys::fstatat(folder_.Get(), file_.Entry().c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
      sys::fstat(lock_->Get(), &now) != 0 || !SameInode(atName, copied) || now.st_size != copied.st_size ||
      !same(now.st_mtim, copied.st_mtim) || !same(now.st_ctim, copied.st_ctim)) {
    return false;
  }
  // A program that writes through a shared mapping of the file moves
  // neither time once its page is dirty: only the bytes tell.
  TFileContent content;
  if (!ReadFileContent(lock_->Get(), content)) {
    throw EUpgradeError("Cannot read \"" + file_.Name() + "\". " + Reason());
  }
  return content == copied_;
}

void TWorkCopy::ReplaceOriginal() {
  PrepareToPlace();
  if (!NameHoldsTheCopiedFile()) throw TUpgradeRefusal(kReplacedMeanwhile, file_.Name());
  if (sys::renameat(work_->Get(), file_.Entry().c_str(), folder_.Get(), file_.Entry().c_str()) != 0) {
    throw EUpgradeError("Cannot replace \"" + file_.Name() + "\" by its upgraded copy. " + Reason());
  }
  inPlace_ = true;
}

std::string TWorkCopy::MoveToFreeName() {
  PrepareToPlace();
  if (!NameHoldsTheCopiedFile()) throw TUpgradeRefusal(kReplacedMeanwhile, file_.Name());
  const int work = work_->Get();
  const int folder = folder_.Get();
  for (uint64_t n = 0;; ++n) {
    const std::string converted = file_.ConvertedEntry(n);
    const int error = MoveWithoutReplacing(work, file_.Entry(), folder, converted);
    if (error == EEXIST) continue;
    if (error != 0) {
      errno = error;
      throw EUpgradeError("Cannot rename \"" + file_.Name() + "\" to \"" + file_.ConvertedName(n) + "\". " +
                          Reason());
    }
    // The upgraded file now stands under its new name; the project file's
    // old name goes at once, unless a newer file took it during the move:
    // the upgraded file then goes back into the working folder, which
    // takes it away. Should either fail, the file at the old name stays as
    // it is beside the upgraded one.
    if (!NameHoldsTheCopiedFile()) {
      if (StillAtName(folder, converted, placed_.Get())) {
        (void)MoveWithoutReplacing(folder, converted, work, file_.Entry());
      }
      throw TUpgradeRefusal(kReplacedMeanwhile, file_.Name());
    }
    // An old name that cannot go takes the upgraded file back, so that a
    // call that fails leaves the file as it was. Where not even that can
    // be done (an append-only folder), both names stay, and the call fails
    // all the same, naming the upgraded file it leaves.
    if (sys::unlinkat(folder, file_.Entry().c_str(), 0) != 0 && errno != ENOENT) {
      const int error = errno;
      const bool takenBack = StillAtName(folder, converted, placed_.Get()) &&
                             MoveWithoutReplacing(folder, converted, work, file_.Entry()) == 0;
      inPlace_ = !takenBack;
      errno = error;
      throw EUpgradeError(
          "Cannot delete \"" + file_.Name() + "\"" +
          (takenBack ? std::string() : " beside its upgraded copy \"" + file_.ConvertedName(n) + "\"") +
          ". " + Reason());
    }
    inPlace_ = true;
    return file_.ConvertedName(n);
  }
}

}  // namespace projectdb
