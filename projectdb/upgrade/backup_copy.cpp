#include "upgrade/backup_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "database/file_paths.h"
#include "upgrade/file_copy.h"
#include "upgrade/project_file_name.h"
#include "upgrade/scratch_names.h"

namespace projectdb {
namespace {

constexpr std::string_view kBackupFolder = "/Back/bak";
constexpr std::string_view kBackupExtension = ".bak";
// The temporary copy's name in the backup folder begins with this prefix,
// then the project file's identity.
constexpr std::string_view kTemporaryPrefix = ".~backup-";

std::string TemporaryPattern(const std::string& folder, const std::string& tag) {
  return ScratchPattern(folder + "/", kTemporaryPrefix, tag);
}

}  // namespace

std::string TPendingBackup::FolderBelow(const std::string& programFolder) {
  return programFolder + std::string(kBackupFolder);
}

void TPendingBackup::RemoveLeftovers(const std::string& programFolder, const std::string& tag) {
  RemoveScratchLeftovers(TemporaryPattern(FolderBelow(programFolder), tag));
}

TPendingBackup::TPendingBackup(const std::string& programFolder, const std::string& fileName,
                               const std::string& tag, const std::string& sourcePath, unsigned mode) {
  const auto base = FileSystemPathOf(BaseNameOf(fileName));
  if (!base) return;
  const std::string folder = FolderBelow(programFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;

  TFileHandle source(::open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.Valid()) return;
  std::string pattern = TemporaryPattern(folder, tag);
  TFileHandle copy(::mkstemp(pattern.data()));
  if (!copy.Valid()) return;
  if (::fchmod(copy.Get(), static_cast<mode_t>(mode)) != 0 || !CopyFileContents(source.Get(), copy.Get())) {
    (void)::unlink(pattern.c_str());
    return;
  }
  temporary_ = pattern;
  target_ = folder + "/" + *base + std::string(kBackupExtension);
}

TPendingBackup::~TPendingBackup() {
  if (!temporary_.empty()) (void)::unlink(temporary_.c_str());
}

void TPendingBackup::Commit() {
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return;  // the destructor removes it
  temporary_.clear();
  SyncFolderOf(target_);
}

}  // namespace projectdb
