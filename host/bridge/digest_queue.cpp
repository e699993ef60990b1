#include "bridge/digest_queue.h"

#include <system_error>

namespace panehost::bridge {

DigestQueue::DigestQueue(size_t mostRunning) : mostRunning_(mostRunning == 0 ? 1 : mostRunning) {}

DigestQueue::~DigestQueue() {
  {
    std::lock_guard hold(lock_);
    waiting_.clear();
  }
  // A stop request also wakes the threads that wait for a job.
  for (std::jthread& thread : threads_) thread.request_stop();
  threads_.clear();
}

void DigestQueue::Add(std::string path, Done done) {
  std::lock_guard hold(lock_);
  waiting_.push_back(Job{std::move(path), std::move(done)});
  // Threads are made as digests come and then kept: an idle one takes the
  // job, and no more than mostRunning_ are ever made.
  if (idle_ >= waiting_.size() || threads_.size() >= mostRunning_) {
    wake_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
  } catch (const std::system_error&) {
    // No thread to be had now: the job waits for one that is running, or
    // for the next Add to try again.
    wake_.notify_one();
  }
}

void DigestQueue::Work(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock hold(lock_);
      ++idle_;
      const bool got = wake_.wait(hold, stop, [this] { return !waiting_.empty(); });
      --idle_;
      if (!got) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (const auto digest = DigestFile(job.path, stop)) job.done(*digest);
  }
}

}  // namespace panehost::bridge
