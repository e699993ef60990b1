#include "pack/target_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "pack/entry_name.h"
#include "pack/pack_error.h"
#include "pack/unfinished_files.h"

namespace pack {
namespace {

constexpr mode_t kNewFolderMode = 0777;  // narrowed by the process umask
constexpr mode_t kNewFileMode = 0666;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Creates the folder and any missing parents; throws PackFileError when the
// folder does not exist afterwards.
void CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The error-code form: a name the file system refuses (too long, say)
  // must end as this pack error, not as an exception of another kind.
  std::error_code statusError;
  if (!std::filesystem::is_directory(path, statusError)) {
    throw PackFileError("Cannot create folder \"" + ShownText(path) + "\". " + ec.message());
  }
}

}  // namespace

TargetFolder::TargetFolder(std::string path) : path_(std::move(path)) {
  CreateFolders(path_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) RaiseFileError("Cannot create folder", path_, errno);
  openFd_ = fd_;
}

TargetFolder::~TargetFolder() {
  if (openFd_ != fd_) ::close(openFd_);
  ::close(fd_);
}

int TargetFolder::OpenFolder(const std::string& relative) {
  if (relative == openRelative_) return openFd_;
  if (openFd_ != fd_) ::close(openFd_);
  openFd_ = fd_;
  openRelative_.clear();
  int current = fd_;
  std::string walked;
  for (std::size_t start = 0; start < relative.size();) {
    const std::size_t end = relative.find('/', start);
    const std::string component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;  // "a//b" is "a/b"
    walked += component + "/";
    if (::mkdirat(current, component.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
      const int error = errno;
      if (current != fd_) ::close(current);
      RaiseFileError("Cannot create folder", path_ + walked, error);
    }
    const int next = ::openat(current, component.c_str(), kFolderFlags);
    const int error = errno;
    if (current != fd_) ::close(current);
    // A link, or a file, where the folder must go.
    if (next < 0) RaiseFileError("Cannot create folder", path_ + walked, error);
    current = next;
  }
  openFd_ = current;
  openRelative_ = relative;
  return openFd_;
}

FileSink TargetFolder::CreateFile(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
  const std::string name = relative.substr(folder.size());
  const std::string path = path_ + relative;
  if (name.empty()) RaiseFileError("Cannot create file", path, EISDIR);
  const int dir = OpenFolder(folder);
  // Recorded before it exists, so that an end meanwhile finds it.
  if (!BeginUnfinishedFile(path)) RaiseFileError("Cannot create file", path, ECANCELED);
  ::unlinkat(dir, name.c_str(), 0);  // a failure shows when the file is created
  const int fd =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    const int error = errno;
    FinishUnfinishedFile(path);
    RaiseFileError("Cannot create file", path, error);
  }
  FileSink file(fd, path, true);
  // An end that came while the file was being made may have looked for it
  // too early: it goes now.
  if (UnpackingStopped()) {
    file.Empty();
    RaiseFileError("Cannot create file", path, ECANCELED);
  }
  return file;
}

}  // namespace pack
