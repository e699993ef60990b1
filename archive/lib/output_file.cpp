/*
 * System-call wrappers that finish an archive on disk: fsync of file and folder, permission copy,
 * quiet removal, folder split and stat-based facts. Failures are ignored, except the boolean from
 * SyncFile.
 */
#include "lib/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/system_calls.h"

namespace datamend {

namespace {
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
// No archive bit exists here: every file counts as changed since backup.
constexpr uint32_t kAttrArchive = 0x20;
constexpr mode_t kPermissionBits = 07777;
}  // namespace

bool SyncFile(int fd) {
  return sys::fsync(fd) == 0;
}

void CopyPermissions(int fd, const std::string& referencePath) {
  struct stat st {};
  // Only the 07777 bits are applied. A stat or fchmod failure leaves the mode as it is.
  if (sys::stat(referencePath.c_str(), &st) == 0) (void)sys::fchmod(fd, st.st_mode & kPermissionBits);
}

void SyncParentDirectory(const std::string& path) {
  // O_DIRECTORY makes the open fail unless the folder is a directory.
  const int fd = sys::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)sys::fsync(fd);
  sys::close(fd);
}

void RemoveFileQuietly(const std::string& path) noexcept {
  if (!path.empty()) (void)sys::unlink(path.c_str());
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.zip" gives "." and "/a.zip" gives "/".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

uint32_t DiskFileAttributes(const std::string& path) {
  struct stat st {};
  // A path that stat cannot read still reports the archive bit.
  if (sys::stat(path.c_str(), &st) != 0) return kAttrArchive;
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  uint32_t attrs = kAttrArchive;
  // Read-only comes from the owner's write bit alone.
  if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
  return attrs;
}

int64_t DiskFileSize(const std::string& path) {
  struct stat st {};
  // A missing or unreadable file reports size 0, the same as an empty one.
  if (sys::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace datamend
