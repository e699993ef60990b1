#pragma once

// Test support: a hung or slow network share. A FUSE file system of the
// test's own, spoken directly over /dev/fuse and mounted in a mount
// namespace of its own, holds one file whose reads never return. Files made
// in it either take no byte (their writes never return: a hung share) or
// keep what is written (a share that works); the steps that put a file in
// place (chmod and chown, fsync, link, rename) can each be made slow, and
// a slow step is answered at its time whatever happens to the caller, as an
// operation stuck in the kernel is. Everything else is answered at once. A
// writer that is being killed is let go (its write fails), as network file
// systems let a dying process go; a reader is killable anyway, its reads
// going out in the background. Processes started through Launcher() see
// the share; nothing else does. Ending the object aborts the connection,
// which fails every request still waiting, and the mount goes with the last
// process in the namespace.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StalledShare {
 public:
  // What becomes of writes to the files made in the share.
  enum class Writes { kHeld, kKept };
  // The steps of putting a file in place that can be made slow.
  enum class Step { kChangeAttributes, kSync, kLink, kRename };

  // Mounts at `mountPoint` (an empty folder) a file system holding one
  // file of `fileSize` bytes. When /dev/fuse, a mount namespace or the
  // mount cannot be had, Available() is false and Why() says what failed.
  StalledShare(const std::filesystem::path& mountPoint, std::uint64_t fileSize,
               Writes writes = Writes::kHeld);
  ~StalledShare();
  StalledShare(const StalledShare&) = delete;
  StalledShare& operator=(const StalledShare&) = delete;

  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }

  // The file whose reads never return.
  std::string StalledFile() const;
  // The share's own folder, "/" at the end.
  std::string Folder() const;
  // Runs a program inside the mount's namespace: put before its argv.
  std::vector<std::string> Launcher() const;
  // Reads of the file the kernel has passed on, none of them answered.
  int ReadsHeld() const { return readsHeld_.load(); }
  // Writes the kernel has passed on and that are still unanswered.
  int WritesHeld() const;
  // Names of the files made in the share and not removed.
  std::set<std::string> FilesMade() const;

  // With Writes::kKept: puts a file of `content` in the share, as if the
  // user had, and reads back what a file holds now.
  void Put(const std::string& name, const std::string& content);
  std::optional<std::string> Content(const std::string& name) const;
  // From now on `step` is answered `delay` after the kernel passed it on
  // (zero: at once).
  void SlowDown(Step step, std::chrono::milliseconds delay);
  // Requests of `step` passed on and not yet answered.
  int StepsHeld(Step step) const;

 private:
  struct File {
    std::string content;
    std::uint32_t mode = 0;
    std::uint32_t links = 0;
  };
  struct Slow {
    std::chrono::steady_clock::time_point due;
    Step step;
    std::function<void()> answer;  // does the step, then answers it
  };

  void Serve(int device);
  // Mounts in a namespace of this thread's own; the device, or -1.
  int Mount();
  // The node a name in the share's folder stands for, 0 when there is none.
  std::uint64_t NodeNamed(const std::string& name) const;
  // Drops one name of `node`; the file goes with its last name.
  void DropName(const std::string& name);

  std::filesystem::path mountPoint_;
  std::uint64_t fileSize_;
  Writes writes_;
  bool available_ = false;
  std::string why_;
  pid_t serverTask_ = -1;
  int stopEvent_ = -1;
  std::atomic<int> readsHeld_{0};
  mutable std::mutex lock_;
  std::uint64_t nextNode_;
  std::map<std::uint64_t, File> files_;         // node -> file, of files made in the share
  std::map<std::string, std::uint64_t> names_;  // name -> node, of those files
  std::set<std::uint64_t> writesHeld_;          // the kernel's request numbers
  std::map<Step, std::chrono::milliseconds> delays_;
  std::vector<Slow> slow_;  // steps waiting for their time
  std::thread server_;
};

}  // namespace testsupport
