#include "upgrade/backup_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "database/file_paths.h"
#include "upgrade/file_copy.h"
#include "upgrade/file_handle.h"
#include "upgrade/project_file_name.h"

namespace projectdb {
namespace {

constexpr std::string_view kBackupFolder = "/Back/bak";
constexpr std::string_view kBackupExtension = ".bak";
// The scratch file's name in the backup folder: this prefix, then six
// characters.
constexpr std::string_view kScratchPrefix = ".~backup-";

}  // namespace

std::string TPendingBackup::FolderBelow(const std::string& programFolder) {
  return programFolder + std::string(kBackupFolder);
}

void TPendingBackup::RemoveLeftovers(const std::string& programFolder) {
  RemoveScratchLeftovers(FolderBelow(programFolder), kScratchPrefix, TScratchKind::File);
}

TPendingBackup::TPendingBackup(const std::string& programFolder, const std::string& fileName,
                               const std::string& sourcePath, unsigned mode)
    : mode_(mode) {
  const auto base = FileSystemPathOf(BaseNameOf(fileName));
  if (!base) return;
  const std::string folder = FolderBelow(programFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;

  const TFileHandle source =
      TFileHandle::Made([&] { return ::open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (!source.Valid()) return;
  copy_.emplace(folder, kScratchPrefix, TScratchKind::File);
  if (!copy_->Valid() || !CopyFileContents(source.Get(), copy_->Get())) {
    copy_.reset();
    return;
  }
  target_ = *base + std::string(kBackupExtension);
}

void TPendingBackup::Commit() {
  if (target_.empty()) return;
  if (!copy_->RenameTo(target_)) return;  // the scratch file goes with copy_
  // The mode is given only once the copy is in place: until then the
  // scratch file stays private (0600), one its owner may open for the
  // lock, for whoever takes it for a leftover. An upgrade that dies right
  // here leaves the copy private.
  (void)::fchmod(copy_->Get(), static_cast<mode_t>(mode_));
  SyncFolderOf(copy_->Path(), copy_->Get());
}

}  // namespace projectdb
