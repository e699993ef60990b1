#include "net/download_queue.h"

#include <system_error>

#include "net/http_request_thread.h"

namespace net {

TDownloadQueue::TDownloadQueue(std::size_t ceiling) : ceiling_(ceiling == 0 ? 1 : ceiling) {}

TDownloadQueue::~TDownloadQueue() {
  Shutdown();
}

void TDownloadQueue::SetCeiling(std::size_t ceiling) {
  std::vector<std::thread> ended;
  {
    std::lock_guard hold(lock_);
    ceiling_ = ceiling == 0 ? 1 : ceiling;
    if (!stopping_) StartWorkers();
    ended = TakeEnded();
  }
  for (std::thread& thread : ended) thread.join();
}

void TDownloadQueue::Add(std::unique_ptr<THttpRequestThread> download) {
  std::vector<std::thread> ended;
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
  while (workers_.size() < ceiling_ && workers_.size() < running_.size() + queue_.size()) {
    const Workers::iterator self = workers_.emplace(workers_.end());
    try {
      // The new thread waits for the lock, so it finds itself in the list.
      *self = std::thread([this, self] { Work(self); });
    } catch (const std::system_error&) {
      // No thread to be had now: the download waits for a running one to end.
      workers_.erase(self);
      return;
    }
  }
}

void TDownloadQueue::Work(Workers::iterator self) {
  std::vector<std::thread> earlier;
  {
    std::unique_lock hold(lock_);
    while (!stopping_ && !queue_.empty()) {
      std::unique_ptr<THttpRequestThread> download = std::move(queue_.front());
      queue_.pop_front();
      running_.insert(download.get());
      hold.unlock();
      download->RunHere();
      hold.lock();
      running_.erase(download.get());
      hold.unlock();
      download.reset();  // its body and files go on this thread, not under the lock
      hold.lock();
    }
    // Once stopping, Shutdown holds every thread and joins it.
    if (stopping_) return;
    // This thread joins those that left before it; the next to leave, or
    // the next Add, joins this one. So a burst leaves no ended threads behind.
    earlier = TakeEnded();
    ended_.push_back(std::move(*self));
    workers_.erase(self);
  }
  for (std::thread& thread : earlier) thread.join();
}

std::vector<std::thread> TDownloadQueue::TakeEnded() {
  std::vector<std::thread> ended;
  ended.swap(ended_);
  return ended;
}

void TDownloadQueue::Shutdown() {
  std::deque<std::unique_ptr<THttpRequestThread>> dropped;
  Workers workers;
  std::vector<std::thread> ended;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    dropped.swap(queue_);
    for (THttpRequestThread* download : running_) download->Cancel();
    workers.swap(workers_);
    ended = TakeEnded();
  }
  for (std::thread& thread : workers) thread.join();
  for (std::thread& thread : ended) thread.join();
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
