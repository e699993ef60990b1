#include "upgrade/calling_program.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

#include "support/system_calls.h"
#include "upgrade/held_folder.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// The running executable, as the kernel names it and as it opens it.
constexpr const char* kExecutable = "/proc/self/exe";

// The path of the running executable; none when the system cannot tell.
std::optional<std::string> ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = sys::readlink(kExecutable, buffer.data(), buffer.size());
  // A full buffer may hold a cut path.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(length));
  if (path.front() != '/') return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> CallingProgramFolder() {
  const auto exe = ExecutablePath();
  if (!exe) return std::nullopt;
  const size_t slash = exe->rfind('/');
  return slash == 0 ? std::string("/") : exe->substr(0, slash);
}

TFileHandle OpenCallingProgramFolder() {
  const auto exe = ExecutablePath();
  if (!exe) return TFileHandle();
  const size_t slash = exe->rfind('/');
  TFileHandle folder = OpenHeldFolder(slash == 0 ? std::string("/") : exe->substr(0, slash));
  const TFileHandle running(sys::open(kExecutable, O_PATH | O_CLOEXEC));
  struct stat atName {};
  struct stat executable {};
  if (!folder.Valid() || !running.Valid() || sys::fstat(running.Get(), &executable) != 0 ||
      sys::fstatat(folder.Get(), exe->substr(slash + 1).c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(atName, executable)) {
    return TFileHandle();
  }
  return folder;
}

}  // namespace projectdb
