#pragma once
// Runs downloads on a small, fixed set of worker threads, the rest waiting
// in a queue: a page that starts hundreds of downloads (stalled ones even)
// then holds only a few connections, and their descriptors, at a time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace net {

class THttpRequestThread;

class TDownloadQueue {
 public:
  // Downloads that run at once; the rest wait their turn.
  static constexpr std::size_t kDefaultWorkers = 4;

  explicit TDownloadQueue(std::size_t workers = kDefaultWorkers);
  // Shuts down.
  ~TDownloadQueue();
  TDownloadQueue(const TDownloadQueue&) = delete;
  TDownloadQueue& operator=(const TDownloadQueue&) = delete;

  // Queues a download that has all its settings; it runs (RunHere) on a
  // worker and is destroyed there when it has ended. After Shutdown it is
  // destroyed unrun.
  void Add(std::unique_ptr<THttpRequestThread> download);

  // Drops the queued downloads, cancels the running ones and waits for the
  // workers to end (a cancelled download ends within about a second and
  // leaves its target as it was).
  void Shutdown();

  std::size_t Queued() const;
  std::size_t Running() const;

 private:
  void Work();

  const std::size_t maxWorkers_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<THttpRequestThread>> queue_;
  std::set<THttpRequestThread*> running_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process's queue, made on first use.
TDownloadQueue& DefaultDownloadQueue();

}  // namespace net
