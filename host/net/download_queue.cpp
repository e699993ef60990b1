#include "net/download_queue.h"

#include "net/http_request_thread.h"

namespace net {

TDownloadQueue::TDownloadQueue(std::size_t workers) : maxWorkers_(workers == 0 ? 1 : workers) {}

TDownloadQueue::~TDownloadQueue() {
  Shutdown();
}

void TDownloadQueue::Add(std::unique_ptr<THttpRequestThread> download) {
  std::unique_lock hold(lock_);
  if (stopping_) return;  // destroyed unrun, outside the lock
  queue_.push_back(std::move(download));
  // Workers are made as the queue needs them, up to the limit.
  if (idle_ == 0 && workers_.size() < maxWorkers_) {
    workers_.emplace_back([this] { Work(); });
  } else {
    wake_.notify_one();
  }
}

void TDownloadQueue::Work() {
  std::unique_lock hold(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::unique_ptr<THttpRequestThread> download = std::move(queue_.front());
    queue_.pop_front();
    running_.insert(download.get());
    hold.unlock();
    download->RunHere();
    hold.lock();
    running_.erase(download.get());
    hold.unlock();
    download.reset();  // its body and files go on this worker, not under the lock
    hold.lock();
  }
}

void TDownloadQueue::Shutdown() {
  std::deque<std::unique_ptr<THttpRequestThread>> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    dropped.swap(queue_);
    for (THttpRequestThread* download : running_) download->Cancel();
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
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
