#pragma once

// Test support: a file whose reads never return, like one on a hung
// network share. A FUSE file system of the test's own, spoken directly over
// /dev/fuse and mounted in a mount namespace of its own, answers everything
// but the reads of its one file. Processes started through Launcher() see
// it; nothing else does. Ending the object aborts the connection, which
// fails every read still waiting, and the mount goes with the last process
// in the namespace.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StalledReadMount {
 public:
  // Mounts at `mountPoint` (an empty folder) a file system holding one
  // file of `fileSize` bytes. When /dev/fuse, a mount namespace or the
  // mount cannot be had, Available() is false and Why() says what failed.
  StalledReadMount(const std::filesystem::path& mountPoint, std::uint64_t fileSize);
  ~StalledReadMount();
  StalledReadMount(const StalledReadMount&) = delete;
  StalledReadMount& operator=(const StalledReadMount&) = delete;

  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }

  // The file whose reads never return.
  std::string StalledFile() const;
  // Runs a program inside the mount's namespace: put before its argv.
  std::vector<std::string> Launcher() const;
  // Reads of the file the kernel has passed on, none of them answered.
  int ReadsHeld() const { return readsHeld_.load(); }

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
  std::thread server_;
};

}  // namespace testsupport
