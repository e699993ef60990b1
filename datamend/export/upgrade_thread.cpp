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

struct TRun {
  const std::function<void()>& work;
  std::atomic<uint32_t> ended{0};  // a futex word: 1 once `work` has ended
};

void* RunWork(void* argument) {
  auto* run = static_cast<TRun*>(argument);
  run->work();
  run->ended.store(1, std::memory_order_release);
  (void)::syscall(SYS_futex, &run->ended, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  return nullptr;
}

}  // namespace

TRunEnd RunOnOwnThread(const std::function<void()>& work) {
  TRun run{work};
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) {
    errno = error;
    return TRunEnd::NoThread;
  }
  // The thread starts with every signal held: none is ever handled there.
  sigset_t all;
  ::sigfillset(&all);
  int error = ::pthread_attr_setsigmask_np(&attributes, &all);
  pthread_t thread;
  if (error == 0) error = ::pthread_create(&thread, &attributes, RunWork, &run);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return TRunEnd::NoThread;
  }
  // A private futex: a child's copy of the word is its own, and no thread
  // of the parent's ever wakes it.
  while (run.ended.load(std::memory_order_acquire) == 0) {
    // The thread is the parent's: a child neither waits for it nor joins it.
    if (!datamend::InWorkingProcess()) return TRunEnd::InAChild;
    const timespec slice{0, kWaitSliceNanoseconds};
    (void)::syscall(SYS_futex, &run.ended, FUTEX_WAIT_PRIVATE, 0, &slice, nullptr, 0);
  }
  ::pthread_join(thread, nullptr);
  return TRunEnd::Done;
}

}  // namespace datamend_export
