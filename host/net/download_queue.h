#pragma once
// Runs each download at once on a thread of its own, up to a ceiling set by
// what the process may hold; only downloads beyond the ceiling wait in a
// queue, holding no descriptor. A dead server that stalls a few downloads
// then holds back none of the others, while a page that starts thousands
// still leaves the process the descriptors its window, its page, its
// message blocks and its files need.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace net {

class THttpRequestThread;

class TDownloadQueue {
 public:
  // The most downloads that ever run at once, whatever the process may
  // hold: each one's thread and read buffer cost memory.
  static constexpr std::size_t kMostRunning = 2048;
  // Descriptors one running download holds at most: the HTTP stack's
  // wake-up socket pair, its connection (two sockets while an IPv4 and an
  // IPv6 attempt race; the resolver's socket pair before that), the
  // partial file it writes and the target's folder it holds. A download
  // also holds each folder it made for its target (none, as a rule).
  static constexpr std::uint64_t kDescriptorsPerDownload = 6;
  // Kept back whatever the limit: the display connection, the web
  // engine's channels to its page, the files an unpack or a digest has
  // open, the cookie files.
  static constexpr std::uint64_t kFixedReserve = 256;
  // Of the rest, downloads may use one part in this many; the others stay
  // for the blocks that wait for the parent's acknowledgment (one
  // descriptor each).
  static constexpr std::uint64_t kDownloadShare = 2;
  // The ceiling for a process that may hold this many descriptors:
  // (limit - kFixedReserve) / kDownloadShare / kDescriptorsPerDownload,
  // at least one, at most kMostRunning.
  static constexpr std::size_t CeilingFor(std::uint64_t descriptorLimit) {
    const std::uint64_t spare = descriptorLimit > kFixedReserve ? descriptorLimit - kFixedReserve : 0;
    const std::uint64_t fits = spare / kDownloadShare / kDescriptorsPerDownload;
    if (fits == 0) return 1;
    return fits < kMostRunning ? static_cast<std::size_t>(fits) : kMostRunning;
  }
  // Until told otherwise: the common soft descriptor limit.
  static constexpr std::uint64_t kCommonDescriptorLimit = 1024;

  explicit TDownloadQueue(std::size_t ceiling = CeilingFor(kCommonDescriptorLimit));
  // Shuts down.
  ~TDownloadQueue();
  TDownloadQueue(const TDownloadQueue&) = delete;
  TDownloadQueue& operator=(const TDownloadQueue&) = delete;

  // Changes the ceiling (0 counts as 1); waiting downloads start when it rises.
  void SetCeiling(std::size_t ceiling);

  // Takes a download that has all its settings: it runs (RunHere) at once
  // on a new thread when fewer than the ceiling run, else when one of them
  // ends; it is destroyed on that thread when it has ended. After Shutdown
  // it is destroyed unrun.
  void Add(std::unique_ptr<THttpRequestThread> download);

  // Drops the waiting downloads, cancels the running ones and waits for
  // their threads to end (a cancelled download ends within about a second
  // and leaves its target as it was).
  void Shutdown();

  // The end of the process, in two steps: CancelAll drops the waiting
  // downloads, cancels the running ones and lets none begin, without
  // waiting; WaitUntilEnded then waits for their threads for `grace` at
  // most and answers whether all have ended. Those still running (a write
  // that does not return) are left to the process's end, which must then
  // come without the static destructors, this queue's among them.
  void CancelAll();
  bool WaitUntilEnded(std::chrono::milliseconds grace);

  std::size_t Queued() const;
  std::size_t Running() const;

 private:
  using Workers = std::list<std::thread>;

  // Starts threads for waiting downloads while the ceiling allows; under the lock.
  void StartWorkers();
  // Runs waiting downloads until none is left, then leaves.
  void Work(Workers::iterator self);
  // Threads that have left Work and only wait to be joined; under the lock.
  Workers TakeEnded();

  std::size_t ceiling_;
  mutable std::mutex lock_;
  std::condition_variable left_;  // a thread has left Work
  std::deque<std::unique_ptr<THttpRequestThread>> queue_;
  std::set<THttpRequestThread*> running_;
  Workers workers_;         // threads inside Work, or that left it once stopping
  Workers ended_;           // threads that have left it
  std::size_t inWork_ = 0;  // threads not yet out of Work
  bool stopping_ = false;
};

// The process's queue, made on first use.
TDownloadQueue& DefaultDownloadQueue();

}  // namespace net
