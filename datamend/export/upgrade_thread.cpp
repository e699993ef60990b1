#include "export/upgrade_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "support/working_process.h"

namespace datamend_export {
namespace {

// How long the waiting thread sleeps before it looks again whether it is
// still in the process that started the work: a child gives up this soon.
constexpr long kWaitSliceNanoseconds = 50'000'000;

// One of the library's threads and the piece of work handed to it. A
// thread serves call after call for as long as the library is loaded: a
// thread made and ended for each call would allocate thread-local memory
// (the C++ runtime's, when an exception is thrown) that glibc may free
// twice in a child forked meanwhile. There are as many as calls have ever
// run at once (one, for a caller of one thread), so that a call waiting
// for its file holds up no call on another.
//
// All zero is a process without the thread, its lock free. The workers lie
// in memory that every child starts with cleared: a child has no such
// thread, finds none started, and starts its own for calls of its own.
struct TWorker {
  pthread_mutex_t handOver;  // held by the call whose work the thread has
  pthread_t thread;
  bool started;
  std::atomic<uint32_t> posted;  // a futex word: 1 while work waits for the thread or runs
  std::atomic<uint32_t> ended;   // a futex word: 1 once the posted work has ended
  std::atomic<bool> stopping;
  void (*work)(void*);
  void* context;
};

// The most threads the library keeps; calls beyond as many at once wait
// for the first.
constexpr size_t kMostWorkers = 64;
struct TWorkers {
  TWorker at[kMostWorkers];
  std::atomic<uint32_t> freed;  // a futex word: counts the workers let go of
};
// How long a call that found every worker busy waits at most before it
// looks again.
constexpr timespec kFreedSlice{0, 10'000'000};
constexpr size_t kWorkerPages = 4 * 4096;
static_assert(sizeof(TWorkers) <= kWorkerPages);

// Where MADV_WIPEONFORK cannot be had, plain memory that a fork handler
// clears in the child.
TWorkers plainWorkers;

void ClearInChild() {
  std::memset(static_cast<void*>(&plainWorkers), 0, sizeof plainWorkers);
}

void Wait(std::atomic<uint32_t>& word, uint32_t value, const timespec* limit) {
  (void)::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, limit, nullptr, 0);
}

void Wake(std::atomic<uint32_t>& word) {
  (void)::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void* Serve(void* argument) {
  auto& worker = *static_cast<TWorker*>(argument);
  for (;;) {
    while (worker.posted.load(std::memory_order_acquire) == 0) Wait(worker.posted, 0, nullptr);
    if (worker.stopping.load(std::memory_order_acquire)) return nullptr;
    worker.work(worker.context);
    worker.posted.store(0, std::memory_order_relaxed);
    worker.ended.store(1, std::memory_order_release);
    Wake(worker.ended);
  }
}

// Starts the thread with every signal held: none is ever handled there.
// The new thread takes the mask of the one that starts it, which gets its
// own back at once. (Nothing here allocates on the caller's thread, where
// a signal handler that forks may have interrupted the caller.)
int StartWithSignalsHeld(TWorker& worker) {
  sigset_t all;
  sigset_t callers;
  ::sigfillset(&all);
  if (int error = ::pthread_sigmask(SIG_SETMASK, &all, &callers); error != 0) return error;
  const int error = ::pthread_create(&worker.thread, nullptr, Serve, &worker);
  ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
  return error;
}

// The workers' memory: mapped when the library is loaded; when it is
// unloaded, the threads are stopped and the memory unmapped, unless a call
// is still under way (a caller that ends with exit() from a signal handler
// during a call): then that thread and the memory stay for the little the
// process has left.
class TWorkerPages {
 public:
  TWorkerPages() {
    void* pages = ::mmap(nullptr, kWorkerPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED && ::madvise(pages, kWorkerPages, MADV_WIPEONFORK) == 0) {
      pages_ = pages;
      workers_ = new (pages) TWorkers{};
      return;
    }
    if (pages != MAP_FAILED) ::munmap(pages, kWorkerPages);
    (void)::pthread_atfork(nullptr, nullptr, ClearInChild);
    workers_ = &plainWorkers;
  }
  ~TWorkerPages() {
    bool allStopped = true;
    for (TWorker& worker : workers_->at) allStopped = Stop(worker) && allStopped;
    if (allStopped && pages_ != nullptr) ::munmap(pages_, kWorkerPages);
  }
  TWorkerPages(const TWorkerPages&) = delete;
  TWorkerPages& operator=(const TWorkerPages&) = delete;

  // A worker free for a call, held for it; when every one is busy, the
  // first to come free, whichever it is.
  TWorker& Take() {
    for (;;) {
      const uint32_t seen = workers_->freed.load(std::memory_order_acquire);
      for (TWorker& worker : workers_->at) {
        if (::pthread_mutex_trylock(&worker.handOver) == 0) return worker;
      }
      Wait(workers_->freed, seen, &kFreedSlice);
    }
  }

  // Lets go of a worker taken for a call.
  void Give(TWorker& worker) {
    ::pthread_mutex_unlock(&worker.handOver);
    workers_->freed.fetch_add(1, std::memory_order_release);
    (void)::syscall(SYS_futex, &workers_->freed, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }

 private:
  // Stops the worker's thread, unless a call is under way there.
  static bool Stop(TWorker& worker) {
    if (::pthread_mutex_trylock(&worker.handOver) != 0) return false;
    if (worker.started) {
      worker.stopping.store(true, std::memory_order_release);
      worker.posted.store(1, std::memory_order_release);
      Wake(worker.posted);
      ::pthread_join(worker.thread, nullptr);
      worker.started = false;
    }
    ::pthread_mutex_unlock(&worker.handOver);
    return true;
  }

  void* pages_ = nullptr;
  TWorkers* workers_ = nullptr;
};

TWorkerPages workerPages;

TRunEnd RunAndWait(void (*work)(void*), void* context) {
  TWorker& worker = workerPages.Take();
  // A child forked while this waited for the lock took it in its own
  // cleared memory; the work is not its own.
  if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
  if (!worker.started) {
    if (const int error = StartWithSignalsHeld(worker); error != 0) {
      workerPages.Give(worker);
      errno = error;
      return TRunEnd::NoThread;
    }
    worker.started = true;
  }
  worker.work = work;
  worker.context = context;
  worker.ended.store(0, std::memory_order_relaxed);
  worker.posted.store(1, std::memory_order_release);
  Wake(worker.posted);
  // A private futex: a child's copy of the word is its own, and no thread
  // of the parent's ever wakes it. The thread is the parent's: a child
  // neither waits for it nor lets go of the lock, which it finds cleared.
  while (worker.ended.load(std::memory_order_acquire) == 0) {
    if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
    const timespec slice{0, kWaitSliceNanoseconds};
    Wait(worker.ended, 0, &slice);
  }
  workerPages.Give(worker);
  return TRunEnd::Done;
}

}  // namespace

TRunEnd RunOnOwnThread(void (*work)(void*), void* context) {
  if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
  // The waiting thread is not cancelled while the work runs: the work
  // writes its outcome into the caller's memory.
  int cancelState = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  const TRunEnd end = RunAndWait(work, context);
  ::pthread_setcancelstate(cancelState, nullptr);
  return end;
}

}  // namespace datamend_export
