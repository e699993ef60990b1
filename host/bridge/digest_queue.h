#pragma once
// Page command 2 reads a whole file, which may take minutes (a file of a
// terabyte, or one that keeps growing): the digests run here, on a few
// threads of their own, never on the loop that answers the parent. Threads
// and memory stay bounded however many digests a page asks for: each
// running one holds a thread, one block of memory and one descriptor, and
// the others wait in order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bridge/file_digest.h"

namespace panehost::bridge {

class DigestQueue {
 public:
  // Digests running side by side; the rest wait their turn.
  static constexpr size_t kMostRunning = 4;

  // Runs on a digest's thread once the file has been read to its end.
  using Done = std::function<void(const FileDigest&)>;

  explicit DigestQueue(size_t mostRunning = kMostRunning);
  // Drops the waiting digests, stops the running ones between two blocks
  // and waits for their threads; no Done runs after it has returned.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  void Add(std::string path, Done done);

 private:
  struct Job {
    std::string path;
    Done done;
  };
  void Work(std::stop_token stop);

  const size_t mostRunning_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<Job> waiting_;
  size_t idle_ = 0;  // threads waiting for a job
  // Last, so the threads have ended before the rest goes.
  std::vector<std::jthread> threads_;
};

}  // namespace panehost::bridge
