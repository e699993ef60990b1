#include "upgrade/backup_copy.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/system_calls.h"
#include "upgrade/access_acl.h"
#include "upgrade/calling_program.h"
#include "upgrade/file_copy.h"
#include "upgrade/file_modes.h"
#include "upgrade/held_folder.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// The backup folder below the program's folder, one folder at a time.
constexpr const char* kBackFolder = "Back";
constexpr const char* kBakFolder = "bak";
constexpr std::string_view kBackupExtension = ".bak";
// The scratch file's name in the backup folder: this prefix, then six
// characters.
constexpr std::string_view kScratchPrefix = ".~backup-";

// The folder `name` of the held `parent`, never through a link; made
// (private) first when `make` is set and it is missing.
TFileHandle FolderBelow(const TFileHandle& parent, const char* name, bool make) {
  if (!parent.Valid()) return TFileHandle();
  if (make && sys::mkdirat(parent.Get(), name, kPrivateFolder) != 0 && errno != EEXIST) return TFileHandle();
  return OpenFolderIn(parent, name);
}

}  // namespace

TBackupFolder::TBackupFolder()
    : program_(OpenCallingProgramFolder()),
      back_(FolderBelow(program_, kBackFolder, false)),
      bak_(FolderBelow(back_, kBakFolder, false)) {}

void TBackupFolder::RemoveLeftovers() const {
  if (bak_.Valid()) RemoveScratchLeftovers(bak_, kScratchPrefix, TScratchKind::File);
}

const TFileHandle& TBackupFolder::Made() {
  if (!back_.Valid()) back_ = FolderBelow(program_, kBackFolder, true);
  if (!bak_.Valid()) bak_ = FolderBelow(back_, kBakFolder, true);
  return bak_;
}

TPendingBackup::TPendingBackup(TBackupFolder& folder, const std::string& basePath,
                               const TFileHandle& source) {
  const TFileHandle& bak = folder.Made();
  if (!bak.Valid() || !source.Valid()) return;
  copy_.emplace(bak, kScratchPrefix, TScratchKind::File);
  // Private (0600) as made; an ACL that the folder's default ACL gave it
  // goes before anything is written into it.
  if (!copy_->Valid() || !TAccessAcl().WriteTo(copy_->Get()) ||
      !CopyFileContents(source.Get(), copy_->Get())) {
    copy_.reset();
    return;
  }
  folder_ = &bak;
  target_ = basePath + std::string(kBackupExtension);
}

void TPendingBackup::Commit() {
  if (target_.empty()) return;
  if (!copy_->RenameTo(target_)) return;  // the scratch file goes with copy_
  SyncFolder(*folder_, copy_->Get());
}

}  // namespace projectdb
