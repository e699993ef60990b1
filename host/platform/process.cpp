/*
 * Holds process-wide controls: naming the thread, leaving at once, one malloc arena, spotting a
 * tracer, raising the open-file limit and bounding how long an end may take. EndWithin arms two
 * independent ways out: the keeper thread started beforehand by StartEndBoundKeeper, and a SIGALRM
 * timer; whichever comes first ends the process with code 0. Without an earlier
 * StartEndBoundKeeper only the timer is used.
 */
#include "platform/process.h"

#include <malloc.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "platform/spawned_programs.h"

namespace panehost::platform {

void NameProcess(const char* name) {
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

void TerminateProcess(int code) {
  // Skips atexit handlers and stream flushing.
  _exit(code);
}

namespace {

// Wakes the keeper of the bound; -1 when there is none.
std::atomic<int> gBoundKeeper{-1};
std::atomic<std::int64_t> gBoundMicroseconds{0};

}  // namespace

void StartEndBoundKeeper() {
  // Created in advance so an end needs no new thread; the counter starts at 0, so the read blocks
  // until EndWithin writes.
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return;
  try {
    std::thread([wake] {
      std::uint64_t count = 0;
      while (::read(wake, &count, sizeof count) < 0) {
        if (errno != EINTR) return;
      }
      // EndWithin stores the bound before it writes, so this reads the bound just set.
      const std::int64_t us = gBoundMicroseconds.load();
      constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
      constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;
      // For example 1500000 us gives 1 s and 500000000 ns.
      timespec left{static_cast<time_t>(us / kMicrosecondsPerSecond),
                    static_cast<long>(us % kMicrosecondsPerSecond * kNanosecondsPerMicrosecond)};
      // An interrupted sleep leaves the remaining time in `left`, and the loop sleeps only that.
      while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      // No flush: the thread that is stuck may hold a stream's lock.
      _exit(0);
    }).detach();
    gBoundKeeper = wake;
  } catch (...) {
    ::close(wake);  // SIGALRM alone keeps the bound
  }
}

void EndWithin(std::chrono::milliseconds bound) {
  gBoundMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  if (const int wake = gBoundKeeper.load(); wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }
  struct sigaction action {};
  // A lambda without captures converts to the plain handler pointer sigaction needs.
  action.sa_handler = [](int) { _exit(0); };
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  itimerval timer{};
  constexpr long kMicrosecondsPerSecond = 1000000;
  timer.it_value.tv_sec = static_cast<time_t>(us / kMicrosecondsPerSecond);
  // A zero value would disarm the timer instead.
  timer.it_value.tv_usec = static_cast<suseconds_t>(us > 0 ? us % kMicrosecondsPerSecond : 1);
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void UseOneHeap() {
  // Every thread then allocates from the one main arena.
  mallopt(M_ARENA_MAX, 1);
}

bool DebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = "TracerPid:";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      // The field holds the tracing process's id, or 0 when none traces this one.
      return std::stol(line.substr(key.size())) != 0;
    }
  }
  return false;
}

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    // The programs are handed the soft limit as it stood before raising.
    StartProgramsWithDescriptorLimit(limit.rlim_cur);
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Unlimited maps to UINT64_MAX; a failed getrlimit gives 0.
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace panehost::platform
