#pragma once
// Page command 2 reads a whole file, which may take minutes (a file of a
// terabyte, or one that keeps growing): the digests run here, on a few
// threads of their own, never on the loop that answers the parent. Threads
// and memory stay bounded however many digests a page asks for: each
// running one holds a thread, one block of memory and one descriptor, and
// the others wait in order. The memory a digest needs is taken with its
// thread, on the page's call, so a call that cannot have it fails at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/file_digest.h"

namespace panehost::bridge {

// The line for a digest whose answer could not be made or handed on: the
// page's call was answered already then, so only standard error can say it.
inline constexpr const char* kDigestAnswerLost =
    "Panehost: a file's size and MD5 could not be handed to the page: not enough memory\n";

class DigestQueue {
 public:
  // Digests running side by side; the rest wait their turn.
  static constexpr size_t kMostRunning = 4;
  // How long the end of a queue waits for its running digests to stop at
  // the next block boundary. A block of a local disk takes milliseconds; a
  // read that has not returned by then may never return (a hung network
  // share), and the end of the host must not wait for it.
  static constexpr std::chrono::milliseconds kStopGrace{500};

  // Runs on a digest's thread once the file has been read to its end.
  using Done = std::function<void(const FileDigest&)>;

  explicit DigestQueue(size_t mostRunning = kMostRunning);
  // Drops the waiting digests and asks the running ones to stop between
  // two blocks; waits kStopGrace at most for their threads, and leaves
  // those still in a read to the process's end (they touch nothing of the
  // queue's owner). No Done runs after it has returned.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // Queues a digest. When no thread (or no memory for one) can be had for
  // it and none is there to take it later, or the digest cannot be queued
  // for want of memory, it is dropped and the error says why
  // (std::errc::not_enough_memory for memory); the result is empty
  // otherwise. A digest that fails later, for want of memory for its
  // answer, writes a line to standard error instead.
  [[nodiscard]] std::error_code Add(std::string path, Done done);

  // Digest threads that queues have had to leave running when they ended.
  // While there are any, the process must end without its static
  // destructors, which those threads may still be using.
  static size_t ThreadsLeftRunning();

 private:
  struct Job {
    std::string path;
    Done done;
  };
  // What the threads use: shared with them, so that a thread left running
  // finds it still there whenever its read returns.
  struct State {
    std::mutex lock;
    std::condition_variable_any wake;   // a job has come
    std::condition_variable_any ended;  // a thread or a Done has finished
    std::deque<Job> waiting;
    size_t idle = 0;        // threads waiting for a job
    size_t alive = 0;       // threads not yet ended
    size_t delivering = 0;  // Done calls under way
    bool closed = false;    // the queue is ending: no Done may start
  };
  // Runs on a thread with its own read block for every digest it takes.
  static void Work(const std::shared_ptr<State>& state, std::stop_token stop, std::span<unsigned char> block);
  // One digest and its answer; no answer once the queue has ended.
  static void Digest(State& state, Job& job, std::span<unsigned char> block, std::stop_token stop);

  const size_t mostRunning_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::jthread> threads_;
};

}  // namespace panehost::bridge
