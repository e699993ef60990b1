/*
 * Small file-system helpers built on the sys wrappers and std::filesystem: existence checks,
 * directory creation, the working directory, moving a file, and temporary files. MoveOrCopyFile
 * renames when the source and the destination's folder are on the same device, and otherwise
 * copies through two file streams. The disk label and short path helpers do no real work: they
 * report nothing, refuse, or return the path unchanged.
 */
#include "lib/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "stream/file_stream.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"

namespace datamend {
namespace {

// Example: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The device is checked against dest's parent folder because dest itself need not exist yet. A
// failed stat on either gives false, which sends MoveOrCopyFile down the copy path.
bool sameFileSystem(const std::string& source, const std::string& dest) {
  struct stat a {};
  struct stat b {};
  if (sys::stat(source.c_str(), &a) != 0) return false;
  if (sys::stat(parentOf(dest).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev;
}

}  // namespace

bool LibFileExists(const std::string& name) {
  struct stat st {};
  return sys::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool LibDirectoryExists(const std::string& dir) {
  struct stat st {};
  return sys::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LibForceDirectories(const std::string& dir) {
  const bool made = sys::Guarded(false, [&] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec;
  });
  // Reports success only when no error came back and the path is now a directory.
  return made && LibDirectoryExists(dir);
}

// The drive argument is ignored. If current_path fails, its error_code form returns an empty path,
// so dir becomes empty.
void LibGetDir(unsigned char, std::string& dir) {
  dir = sys::Guarded(std::string(), [] {
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
  });
}

bool RenameOnSameDrive(const std::string& source, const std::string& dest) {
  if (!sameFileSystem(source, dest)) return false;
  return sys::rename(source.c_str(), dest.c_str()) == 0;
}

void MoveOrCopyFile(const std::string& source, const std::string& dest) {
  // When the rename is not possible, the file is copied instead; on that path the source is left
  // in place.
  if (RenameOnSameDrive(source, dest)) return;
  TFileStream in(source, fmOpenRead | fmShareDenyWrite);
  int64_t copied = 0;
  {
    TFileStream out(dest, fmCreate);
    try {
      copied = out.CopyFrom(in, 0);
    } catch (...) {
      // A half-written copy is worth nothing and must not pass for dest.
      sys::unlink(dest.c_str());
      throw;
    }
  }
  // When CopyFrom reports 0 bytes, the user is told through a message box and no exception is
  // raised.
  if (copied == 0) {
    ShowMessageBox("Could not copy from " + source + " to " + dest, "Error", MessageBoxAnswer::Ok);
  }
}

std::unique_ptr<TFileStream> MakeTempFile(const std::string& dir) {
  // An empty dir means the current directory.
  return TFileStream::CreateUnique(dir.empty() ? std::string(".") : dir, std::string(kTempFilePrefix));
}

// No volume labels exist here, so label always comes back empty.
void GetDiskLabel(const std::string&, std::string& label) {
  label.clear();
}

bool SetDiskLabel(const std::string&, const std::string&) {
  return false;
}

// The path is returned unchanged; the length argument is ignored.
void ToShortPathName(const std::string& path, unsigned char, std::string& result) {
  result = path;
}

}  // namespace datamend
