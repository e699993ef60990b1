#include "net/down_thread.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "net/inflate_stream.h"
#include "net/md5_hex.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr int kStatusOk = 200;
// The old file waits under this suffix until the new one is complete.
constexpr const char* kBackupSuffix = ".delete";

// Writes the whole buffer or throws; a short write (a full disk, a file size
// limit) is a failure, not a smaller file.
void SaveFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::system_error(errno, std::generic_category(), path);
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  const int writeError = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(file) == 0;
  if (writeError != 0) throw std::system_error(writeError, std::generic_category(), path);
  if (!closed) throw std::system_error(errno, std::generic_category(), path);
}

}  // namespace

TDownThread::TDownThread(std::string AURL, bool AFreeOnTerminate)
    : THttpRequestThread(std::move(AURL), AFreeOnTerminate), FOpener(DefaultShellOpener()) {}

// Execute belongs to this class, so the thread must have ended before its members go.
TDownThread::~TDownThread() {
  WaitFor();
}

void TDownThread::Start(std::unique_ptr<TDownThread> thread) {
  StartFreeOnTerminate(std::move(thread));
}

void TDownThread::Execute() {
  THttpRequestThread::Execute();
  // Redirects are not followed, so anything but 200 is a failed download.
  if (Status() != kStatusOk) return;
  const std::vector<std::uint8_t>* body = ResultStream();
  if (body == nullptr) return;
  // A body cut short would be saved as a damaged file.
  if (!BodyComplete()) return;

  bool hashMatched = false;
  if (!FCheckHash.empty()) {
    if (!SameHashText(Md5Hex(*body), FCheckHash)) return;
    hashMatched = true;
  }

  const std::size_t slash = FToFile.rfind('/');
  if (slash == std::string::npos) return;  // no folder part: nothing is written
  const fs::path folder(FToFile.substr(0, slash + 1));
  if (!fs::exists(folder)) fs::create_directories(folder);

  const std::string backup = FToFile + kBackupSuffix;
  bool movedAway = false;
  std::error_code ec;
  // Only a file is replaced; a folder of that name is never moved or removed.
  const bool isFolder = fs::is_directory(FToFile, ec);
  // A link counts as the file itself (even one pointing nowhere): it is moved
  // aside, never written through.
  const bool existed = !isFolder && fs::exists(fs::symlink_status(FToFile, ec));
  if (existed) {
    fs::remove(backup, ec);
    fs::rename(FToFile, backup, ec);
    movedAway = !ec;
  }
  // Puts the old file back when no complete new file could be made. An old
  // file that could not be moved away is left where it is.
  auto restore = [&] {
    std::error_code ignored;
    if (isFolder || (existed && !movedAway)) return;
    fs::remove(FToFile, ignored);
    if (movedAway) fs::rename(backup, FToFile, ignored);
  };

  try {
    if (FIsZip) {
      std::vector<std::uint8_t> inflated;
      if (!InflateStream(*body, inflated)) {
        restore();
        return;
      }
      SaveFile(FToFile, inflated);
    } else {
      SaveFile(FToFile, *body);
    }
  } catch (...) {
    restore();
    throw;
  }

  // Downloaded code runs only when it is known to be the file that was asked for.
  if (FExecOnCompleted && hashMatched && FOpener) FOpener(FToFile, SplitParams(FExecParams));
  fs::remove(backup, ec);
}

}  // namespace net
