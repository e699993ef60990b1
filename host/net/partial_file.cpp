#include "net/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace net {
namespace {

constexpr const char* kNamePrefix = ".download-";
constexpr int kNameLetters = 6;
// Fresh names to try before giving up; a clash is already unlikely.
constexpr int kNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process umask, as any new file

// The partial files that exist now, so that a process ending itself can
// remove them; once closed, no new one may begin.
struct Registry {
  std::mutex lock;
  std::set<std::string> paths;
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

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself has happened; this only hastens it to disk
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TPartialFile::TPartialFile(const std::string& folder) : folder_(folder) {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  if (registry.closed) Fail(ECANCELED, folder);
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    path_ = folder + FreshName();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd_ < 0 && errno != EEXIST) Fail(errno, path_);
  }
  if (fd_ < 0) Fail(EEXIST, path_);
  registry.paths.insert(path_);
}

TPartialFile::~TPartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_) return;
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  // Already removed when the process is ending itself.
  if (registry.paths.erase(path_) != 0) ::unlink(path_.c_str());
}

void TPartialFile::Write(std::span<const std::uint8_t> bytes) {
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
  if (::fsync(fd_) != 0) Fail(errno, path_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno, path_);

  struct stat st {};
  bool backedUp = false;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(EISDIR, target);
    ::unlink(backup.c_str());
    // A second name for the old file, not a move: the target keeps its
    // name until the rename below replaces it in one step. Where the file
    // system has no such names, there is simply no backup.
    backedUp = ::link(target.c_str(), backup.c_str()) == 0;
  }
  Registry& registry = Partials();
  {
    std::lock_guard hold(registry.lock);
    if (registry.paths.count(path_) == 0) Fail(ECANCELED, path_);  // removed: the process is ending
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      const int error = errno;
      if (backedUp) ::unlink(backup.c_str());
      Fail(error, target);
    }
    registry.paths.erase(path_);
    committed_ = true;
  }
  if (backedUp) ::unlink(backup.c_str());
  SyncFolder(folder_);
}

void RemovePartialFilesBeforeTermination() {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  registry.closed = true;
  for (const std::string& path : registry.paths) ::unlink(path.c_str());
  registry.paths.clear();
}

}  // namespace net
