#include "pack/unfinished_files.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace pack {
namespace {

struct Unfinished {
  std::mutex lock;
  std::multiset<std::string> paths;
};

Unfinished& Files() {
  static Unfinished files;
  return files;
}

std::atomic<bool> gStopped{false};

}  // namespace

bool BeginUnfinishedFile(const std::string& path) {
  Unfinished& files = Files();
  std::lock_guard hold(files.lock);
  if (gStopped) return false;
  files.paths.insert(path);
  return true;
}

void FinishUnfinishedFile(const std::string& path) {
  Unfinished& files = Files();
  std::lock_guard hold(files.lock);
  if (const auto it = files.paths.find(path); it != files.paths.end()) files.paths.erase(it);
}

bool UnpackingStopped() {
  return gStopped.load();
}

void StopUnpacking() {
  gStopped = true;
}

void RemoveUnfinishedFilesBeforeTermination() {
  std::multiset<std::string> paths;
  {
    Unfinished& files = Files();
    std::lock_guard hold(files.lock);
    gStopped = true;
    paths.swap(files.paths);
  }
  // Outside the lock: a file system that holds one of these keeps no
  // unpack from finding out that it must stop.
  for (const std::string& path : paths) ::unlink(path.c_str());
}

}  // namespace pack
