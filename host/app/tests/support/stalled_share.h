#pragma once

// Test support: a hung network share. A FUSE file system of the test's own,
// spoken directly over /dev/fuse and mounted in a mount namespace of its
// own, holds one file whose reads never return, and takes new files whose
// writes never return: everything else is answered. A writer that is being
// killed is let go (its write fails), as network file systems let a dying
// process go; a reader is killable anyway, its reads going out in the
// background. Processes started through Launcher() see the share; nothing
// else does. Ending the object aborts the connection, which fails every
// request still waiting, and the mount goes with the last process in the
// namespace.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StalledShare {
 public:
  // Mounts at `mountPoint` (an empty folder) a file system holding one
  // file of `fileSize` bytes. When /dev/fuse, a mount namespace or the
  // mount cannot be had, Available() is false and Why() says what failed.
  StalledShare(const std::filesystem::path& mountPoint, std::uint64_t fileSize);
  ~StalledShare();
  StalledShare(const StalledShare&) = delete;
  StalledShare& operator=(const StalledShare&) = delete;

  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }

  // The file whose reads never return.
  std::string StalledFile() const;
  // The share's own folder, "/" at the end: files made there take no byte.
  std::string Folder() const;
  // Runs a program inside the mount's namespace: put before its argv.
  std::vector<std::string> Launcher() const;
  // Reads of the file the kernel has passed on, none of them answered.
  int ReadsHeld() const { return readsHeld_.load(); }
  // Writes the kernel has passed on and that are still unanswered.
  int WritesHeld() const;
  // Names of the files made in the share and not removed.
  std::set<std::string> FilesMade() const;

 private:
  void Serve(int device);
  // Mounts in a namespace of this thread's own; the device, or -1.
  int Mount();

  std::filesystem::path mountPoint_;
  std::uint64_t fileSize_;
  bool available_ = false;
  std::string why_;
  pid_t serverTask_ = -1;
  int stopEvent_ = -1;
  std::atomic<int> readsHeld_{0};
  mutable std::mutex lock_;
  std::map<std::uint64_t, std::string> made_;  // node -> name, of files made in the share
  std::set<std::uint64_t> writesHeld_;         // the kernel's request numbers
  std::thread server_;
};

}  // namespace testsupport
