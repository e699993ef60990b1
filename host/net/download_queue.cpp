#include "net/download_queue.h"

#include <new>
#include <system_error>

#include "net/http_request_thread.h"

namespace net {

TDownloadQueue::TDownloadQueue(std::size_t ceiling) : ceiling_(ceiling == 0 ? 1 : ceiling) {}

TDownloadQueue::~TDownloadQueue() {
  Shutdown();
}

void TDownloadQueue::SetCeiling(std::size_t ceiling) {
  Workers ended;
  {
    std::lock_guard hold(lock_);
    ceiling_ = ceiling == 0 ? 1 : ceiling;
    if (!stopping_) StartWorkers();
    ended = TakeEnded();
  }
  for (std::thread& thread : ended) thread.join();
}

void TDownloadQueue::Add(std::unique_ptr<THttpRequestThread> download) {
  Workers ended;
  {
    std::lock_guard hold(lock_);
    if (stopping_) return;  // destroyed unrun, outside the lock
    queue_.push_back(std::move(download));
    StartWorkers();
    ended = TakeEnded();
  }
  // Threads that have left their loop end at once: joining them costs nothing.
  for (std::thread& thread : ended) thread.join();
}

void TDownloadQueue::StartWorkers() {
  // A live thread that runs no download is about to take a waiting one or
  // to leave, so threads are started only for the downloads that no live
  // thread will take.
  while (inWork_ < ceiling_ && inWork_ < running_.size() + queue_.size()) {
    try {
      const Workers::iterator self = workers_.emplace(workers_.end());
      try {
        // The new thread waits for the lock, so it finds itself in the list.
        *self = std::thread([this, self] { Work(self); });
      } catch (...) {
        workers_.erase(self);
        throw;
      }
    } catch (const std::system_error&) {
      // No thread to be had now: the download waits for a running one to end.
      return;
    } catch (const std::bad_alloc&) {
      return;  // the same, for want of memory
    }
    ++inWork_;
  }
}

void TDownloadQueue::Work(Workers::iterator self) {
  Workers earlier;
  {
    std::unique_lock hold(lock_);
    while (!stopping_ && !queue_.empty()) {
      std::unique_ptr<THttpRequestThread> download = std::move(queue_.front());
      queue_.pop_front();
      bool cancellable = true;
      try {
        running_.insert(download.get());
      } catch (const std::bad_alloc&) {
        cancellable = false;  // no room to record it: it fails unrun
      }
      hold.unlock();
      if (cancellable) download->RunHere();
      hold.lock();
      running_.erase(download.get());
      hold.unlock();
      download.reset();  // its body and files go on this thread, not under the lock
      hold.lock();
    }
    --inWork_;
    left_.notify_all();
    // Once stopping, the end joins or leaves every thread.
    if (stopping_) return;
    // This thread joins those that left before it; the next to leave, or
    // the next Add, joins this one. So a burst leaves no ended threads behind.
    earlier = TakeEnded();
    ended_.splice(ended_.end(), workers_, self);
  }
  for (std::thread& thread : earlier) thread.join();
}

TDownloadQueue::Workers TDownloadQueue::TakeEnded() {
  Workers ended;
  ended.swap(ended_);
  return ended;
}

void TDownloadQueue::CancelAll() {
  std::deque<std::unique_ptr<THttpRequestThread>> dropped;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    dropped.swap(queue_);
    for (THttpRequestThread* download : running_) download->Cancel();
  }
}

bool TDownloadQueue::WaitUntilEnded(std::chrono::milliseconds grace) {
  Workers workers;
  bool allEnded = false;
  {
    std::unique_lock hold(lock_);
    allEnded = left_.wait_for(hold, grace, [this] { return inWork_ == 0; });
    workers.swap(workers_);
    workers.splice(workers.end(), ended_);
  }
  for (std::thread& thread : workers) {
    if (allEnded) {
      thread.join();
    } else {
      thread.detach();  // the process ends without waiting for them
    }
  }
  return allEnded;
}

void TDownloadQueue::Shutdown() {
  CancelAll();
  Workers workers;
  {
    std::lock_guard hold(lock_);
    workers.swap(workers_);
    workers.splice(workers.end(), ended_);
  }
  for (std::thread& thread : workers) thread.join();
}

std::size_t TDownloadQueue::Queued() const {
  std::lock_guard hold(lock_);
  return queue_.size();
}

std::size_t TDownloadQueue::Running() const {
  std::lock_guard hold(lock_);
  return running_.size();
}

TDownloadQueue& DefaultDownloadQueue() {
  static TDownloadQueue queue;
  return queue;
}

}  // namespace net
