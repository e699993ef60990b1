#include "net/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include "net/made_folders.h"

namespace net {
namespace {

constexpr const char* kNamePrefix = ".download-";
constexpr int kNameLetters = 6;
// Fresh names to try before giving up; a clash is already unlikely.
constexpr int kNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process umask, as any new file

// The partial files that exist now, each with whether a write to it is
// under way, and the second names of old targets while a commit replaces
// them, so that an ending process can remove them; once closed, no new one
// may begin. Held only to look names up: what waits on a file system is
// done outside it.
struct Registry {
  std::mutex lock;
  std::map<std::string, const std::atomic<bool>*> partials;
  std::multiset<std::string> backups;
  bool closed = false;
};

Registry& Partials() {
  static Registry registry;
  return registry;
}

std::string FreshName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string name = kNamePrefix;
  for (int i = 0; i < kNameLetters; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The permission bits a replacing file takes over. The set-user-ID,
// set-group-ID and sticky bits are not among them: new content from the
// network gains no rights that the old file had.
constexpr mode_t kKeptModeBits = 0777;
// Read and write for the owner.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// Gives the new file open at `fd` what the regular file `old` it replaces
// had, as far as the caller may: its owner (only root may give a file
// away), its group (root, or a caller that belongs to it) and its mode.
// Where the file becomes the caller's instead of its old owner's, the
// caller keeps reading and writing it, so that the download can still be
// opened. Nothing of this fails the download.
void KeepOwnerGroupAndMode(int fd, const struct stat& old) {
  if (::geteuid() == 0) {
    (void)::fchown(fd, old.st_uid, old.st_gid);
  } else {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // refused unless the caller belongs to it
  }
  struct stat now {};
  mode_t mode = old.st_mode & kKeptModeBits;
  if (::fstat(fd, &now) == 0 && now.st_uid != old.st_uid) mode |= kOwnerReadWrite;
  (void)::fchmod(fd, mode);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself has happened; this only hastens it to disk
  ::fsync(fd);
  ::close(fd);
}

void ForgetBackup(const std::string& backup) {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  if (const auto it = registry.backups.find(backup); it != registry.backups.end()) registry.backups.erase(it);
}

// Marks a write as under way for as long as it lives.
class WriteUnderWay {
 public:
  explicit WriteUnderWay(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~WriteUnderWay() { flag_ = false; }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

TPartialFile::TPartialFile(const std::string& folder) : folder_(folder) {
  Registry& registry = Partials();
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    path_ = folder + FreshName();
    {
      // The name is recorded before the file exists, so that an end
      // meanwhile finds it.
      std::lock_guard hold(registry.lock);
      if (registry.closed) Fail(ECANCELED, folder);
      if (!registry.partials.emplace(path_, &writing_).second) continue;
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd_ < 0) {
      const int error = errno;
      {
        std::lock_guard hold(registry.lock);
        registry.partials.erase(path_);
      }
      if (error != EEXIST) Fail(error, path_);
    }
  }
  if (fd_ < 0) Fail(EEXIST, path_);
  bool ending = false;
  {
    std::lock_guard hold(registry.lock);
    ending = registry.partials.count(path_) == 0;
  }
  // An end that came while the file was being made looked for it too early.
  if (ending) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    committed_ = true;  // nothing of it left to remove
    Fail(ECANCELED, path_);
  }
}

TPartialFile::~TPartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_) return;
  bool ours = false;
  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    ours = registry.partials.erase(path_) != 0;
  }
  // Else the process's end has removed it already.
  if (ours) ::unlink(path_.c_str());
}

void TPartialFile::Write(std::span<const std::uint8_t> bytes) {
  const WriteUnderWay underWay(writing_);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno, path_);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TPartialFile::Commit(const std::string& target, const std::string& backup) {
  struct stat st {};
  const bool replacing = ::lstat(target.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) Fail(EISDIR, target);
  // A link at the target is replaced, never followed: nothing of it is kept.
  if (replacing && S_ISREG(st.st_mode)) KeepOwnerGroupAndMode(fd_, st);
  if (::fsync(fd_) != 0) Fail(errno, path_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno, path_);

  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    // Removed: the process is ending.
    if (registry.partials.count(path_) == 0) Fail(ECANCELED, path_);
    if (replacing) registry.backups.insert(backup);
    // From here on the file is the commit's: an end removes the backup, not it.
    registry.partials.erase(path_);
  }
  committed_ = true;
  bool backedUp = false;
  if (replacing) {
    ::unlink(backup.c_str());
    // A second name for the old file, not a move: the target keeps its
    // name until the rename below replaces it in one step. Where the file
    // system has no such names, there is simply no backup.
    backedUp = ::link(target.c_str(), backup.c_str()) == 0;
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(path_.c_str());
    if (backedUp) ::unlink(backup.c_str());
    if (replacing) ForgetBackup(backup);
    Fail(error, target);
  }
  if (backedUp) ::unlink(backup.c_str());
  if (replacing) ForgetBackup(backup);
  SyncFolder(folder_);
}

void RemovePartialFilesBeforeTermination() {
  std::vector<std::string> idle;
  std::vector<std::string> writing;
  std::multiset<std::string> backups;
  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    registry.closed = true;
    for (const auto& [path, underWay] : registry.partials)
      (underWay->load() ? writing : idle).push_back(path);
    registry.partials.clear();
    backups.swap(registry.backups);
  }
  const TFoldersAtEnd folders = TakeMadeFoldersBeforeTermination();
  for (const std::string& path : idle) ::unlink(path.c_str());
  for (const std::string& path : backups) ::unlink(path.c_str());
  folders.RemoveEmpty();
  // A write under way on a file system that does not answer holds its file
  // (the kernel locks it for the write) until the write returns.
  for (const std::string& path : writing) ::unlink(path.c_str());
  folders.RemoveEmpty();
}

}  // namespace net
