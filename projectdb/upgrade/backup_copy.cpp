#include "upgrade/backup_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/file_paths.h"
#include "upgrade/access_acl.h"
#include "upgrade/file_copy.h"
#include "upgrade/file_handle.h"
#include "upgrade/project_file_name.h"

namespace projectdb {
namespace {

constexpr std::string_view kBackupFolder = "/Back/bak";
// The same, one folder at a time from the program's folder.
constexpr const char* kBackupFolderParts[] = {"Back", "bak"};
constexpr std::string_view kBackupExtension = ".bak";
// The scratch file's name in the backup folder: this prefix, then six
// characters.
constexpr std::string_view kScratchPrefix = ".~backup-";
// A backup folder the upgrade makes: its caller's alone.
constexpr mode_t kPrivateFolder = 0700;

// Opens the backup folder below `programFolder`, one folder at a time and
// never through a link, making (private) what is missing when `make` is
// set. Invalid when it cannot.
TFileHandle OpenBackupFolder(const std::string& programFolder, bool make) {
  TFileHandle folder =
      TFileHandle::Made([&] { return ::open(programFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  for (const char* part : kBackupFolderParts) {
    if (!folder.Valid()) break;
    if (make && ::mkdirat(folder.Get(), part, kPrivateFolder) != 0 && errno != EEXIST) return TFileHandle();
    folder = TFileHandle::Made(
        [&] { return ::openat(folder.Get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  }
  return folder;
}

// Whether the file open at `fd`, whose path is `path`, is the one entry of
// that name in the folder open at `folder`.
bool LiesIn(int folder, const std::string& path, int fd) {
  const std::string name = path.substr(path.rfind('/') + 1);
  struct stat atName {};
  struct stat opened {};
  return ::fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         atName.st_dev == opened.st_dev && atName.st_ino == opened.st_ino && opened.st_nlink == 1;
}

}  // namespace

std::string TPendingBackup::FolderBelow(const std::string& programFolder) {
  return programFolder + std::string(kBackupFolder);
}

void TPendingBackup::RemoveLeftovers(const std::string& programFolder) {
  if (!OpenBackupFolder(programFolder, false).Valid()) return;
  RemoveScratchLeftovers(FolderBelow(programFolder), kScratchPrefix, TScratchKind::File);
}

TPendingBackup::TPendingBackup(const std::string& programFolder, const std::string& fileName,
                               const std::string& sourcePath) {
  const auto base = FileSystemPathOf(BaseNameOf(fileName));
  if (!base) return;
  const TFileHandle folder = OpenBackupFolder(programFolder, true);
  if (!folder.Valid()) return;
  const TFileHandle source =
      TFileHandle::Made([&] { return ::open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (!source.Valid()) return;
  copy_.emplace(FolderBelow(programFolder), kScratchPrefix, TScratchKind::File);
  // The scratch file is made by the folder's path: it must lie in the
  // folder opened above, not where a link put on that path since leads.
  // It is private (0600) as made; an ACL that the folder's default ACL
  // gave it goes before anything is written into it.
  if (!copy_->Valid() || !LiesIn(folder.Get(), copy_->Path(), copy_->Get()) ||
      !TAccessAcl().WriteTo(copy_->Get()) || !CopyFileContents(source.Get(), copy_->Get())) {
    copy_.reset();
    return;
  }
  target_ = *base + std::string(kBackupExtension);
}

void TPendingBackup::Commit() {
  if (target_.empty()) return;
  if (!copy_->RenameTo(target_)) return;  // the scratch file goes with copy_
  SyncFolderOf(copy_->Path(), copy_->Get());
}

}  // namespace projectdb
