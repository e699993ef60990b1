#include "export/upgrade_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "support/working_process.h"

namespace datamend_export {
namespace {

// How long the waiting thread sleeps before it looks again whether it is
// still in the process that started the work: a child gives up this soon.
constexpr long kWaitSliceNanoseconds = 50'000'000;
constexpr long kNanosecondsPerSecond = 1'000'000'000;

struct TRun {
  void (*work)(void*);
  void* context;
  std::atomic<uint32_t> ended{0};  // a futex word: 1 once `work` has ended
};

void* RunWork(void* argument) {
  auto* run = static_cast<TRun*>(argument);
  run->work(run->context);
  run->ended.store(1, std::memory_order_release);
  (void)::syscall(SYS_futex, &run->ended, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  return nullptr;
}

// Starts the thread with every signal held: none is ever handled there.
// The new thread takes the mask of the one that starts it, which gets its
// own back at once. (Nothing here allocates on the caller's thread, where
// a signal handler that forks may have interrupted the caller.)
int StartWithSignalsHeld(pthread_t& thread, TRun& run) {
  sigset_t all;
  sigset_t callers;
  ::sigfillset(&all);
  if (int error = ::pthread_sigmask(SIG_SETMASK, &all, &callers); error != 0) return error;
  const int error = ::pthread_create(&thread, nullptr, RunWork, &run);
  ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
  return error;
}

TRunEnd RunAndWait(void (*work)(void*), void* context) {
  TRun run{work, context};
  pthread_t thread;
  if (const int error = StartWithSignalsHeld(thread, run); error != 0) {
    errno = error;
    return TRunEnd::NoThread;
  }
  // A private futex: a child's copy of the word is its own, and no thread
  // of the parent's ever wakes it. The thread is the parent's: a child
  // neither waits for it nor joins it, even one forked once it had ended.
  while (run.ended.load(std::memory_order_acquire) == 0) {
    if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
    const timespec slice{0, kWaitSliceNanoseconds};
    (void)::syscall(SYS_futex, &run.ended, FUTEX_WAIT_PRIVATE, 0, &slice, nullptr, 0);
  }
  // The thread has still to exit: joined in slices too, since a child
  // forked meanwhile holds a copy of it that never would.
  for (;;) {
    if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kWaitSliceNanoseconds;
    if (until.tv_nsec >= kNanosecondsPerSecond) {
      until.tv_nsec -= kNanosecondsPerSecond;
      ++until.tv_sec;
    }
    if (::pthread_timedjoin_np(thread, nullptr, &until) != ETIMEDOUT) return TRunEnd::Done;
  }
}

}  // namespace

TRunEnd RunOnOwnThread(void (*work)(void*), void* context) {
  if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
  // The waiting thread is not cancelled while the work runs: the work's
  // thread would be left unjoined, its stack held for ever.
  int cancelState = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  const TRunEnd end = RunAndWait(work, context);
  ::pthread_setcancelstate(cancelState, nullptr);
  return end;
}

}  // namespace datamend_export
