#include "support/working_process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

#include "support/unique_name.h"

namespace datamend {
namespace {

// What a process keeps that no child may inherit. All zero is its state
// in a process that has begun no work: no mark, the lock free (a mutex of
// zero bytes is one made with PTHREAD_MUTEX_INITIALIZER).
struct TProcessState {
  std::atomic<uint64_t> mark;
  pthread_mutex_t workLock;
};

// The size of the memory that holds it: one page, the unit the kernel
// clears in a child.
constexpr size_t kStatePage = 4096;
static_assert(sizeof(TProcessState) <= kStatePage);

// Where MADV_WIPEONFORK cannot be had (a kernel before 4.14, a filter
// that refuses the call, no memory to map), the state lies in plain memory
// and a fork handler clears it in the child; a child made without the
// handlers (_Fork, clone) then inherits it, as it would any library's.
TProcessState plainState;

void ClearInChild() {
  std::memset(static_cast<void*>(&plainState), 0, sizeof plainState);
}

// The page, mapped when the library is loaded (and never unmapped: see
// the destructor).
class TStatePage {
 public:
  TStatePage() {
    void* page = ::mmap(nullptr, kStatePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED && ::madvise(page, kStatePage, MADV_WIPEONFORK) == 0) {
      page_ = page;
      state_ = new (page) TProcessState{};
      return;
    }
    if (page != MAP_FAILED) ::munmap(page, kStatePage);
    (void)::pthread_atfork(nullptr, nullptr, ClearInChild);
    state_ = &plainState;
  }
  // The page stays mapped for as long as the process lives: a caller that
  // ends with exit() (from a signal handler, say) while an upgrade's thread
  // still runs would otherwise pull it from under that thread. One page per
  // load of the library.
  ~TStatePage() = default;
  TStatePage(const TStatePage&) = delete;
  TStatePage& operator=(const TStatePage&) = delete;

  TProcessState& State() { return *state_; }

 private:
  void* page_ = nullptr;
  TProcessState* state_ = nullptr;
};

TStatePage statePage;

// The mark of the process whose work this thread does; 0 for none. A plain
// value without a destructor: a thread-local object with one would keep
// the library mapped after its last dlclose until the thread ends. Every
// thread-local of the library is in the initial-exec model: a caller's
// thread that ended with dynamic thread-local memory of ours could leave
// glibc (2.36) a child that frees that memory twice.
thread_local uint64_t workMark __attribute__((tls_model("initial-exec"))) = 0;

// A thread's claim to draw the process's mark, which the page holds while
// it draws: the address of a variable of that thread's own, made odd, so
// that no other live thread of the process has it and no mark (always
// even) is one. A child forked during the draw finds its page cleared, or
// claimed by a thread of its own, so the drawn mark cannot be set there:
// the work the interrupted thread began is its parent's, and the child
// learns so at that thread's next file-system call.
thread_local char claimant __attribute__((tls_model("initial-exec")));

uint64_t ClaimOfThisThread() {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&claimant)) | 1;
}

// How long a thread waits before it looks again at a claim another thread
// holds: a sleep, not a yield, so that the drawing thread runs whatever
// the priorities of the two.
constexpr long kClaimPauseNanoseconds = 100'000;

// Draws the process's mark, or waits while another thread draws it. A
// page goes from 0 to a claim to a mark, and never back to 0 in one
// process: a thread that saw a claim and then finds 0 has come into a
// child forked meanwhile, and the work it was about to mark is its
// parent's.
uint64_t DrawOrWaitForTheMark() {
  std::atomic<uint64_t>& mark = statePage.State().mark;
  bool sawAClaim = false;
  for (;;) {
    uint64_t current = mark.load(std::memory_order_acquire);
    if (current != 0 && (current & 1) == 0) return current;
    if (current != 0) {
      sawAClaim = true;
      const timespec pause{0, kClaimPauseNanoseconds};
      (void)::nanosleep(&pause, nullptr);
      continue;
    }
    const uint64_t claim = ClaimOfThisThread();
    if (sawAClaim) return claim;
    if (!mark.compare_exchange_strong(current, claim, std::memory_order_acq_rel)) continue;
    uint64_t drawn = RandomBits() & ~uint64_t{1};
    if (drawn == 0) drawn = 2;
    uint64_t expected = claim;
    return mark.compare_exchange_strong(expected, drawn, std::memory_order_acq_rel) ? drawn : claim;
  }
}

// This process's mark, drawn when its first work begins (never 0). In a
// child forked while it was drawn, the answer is a mark the child's page
// does not hold. Neither a signal handler nor a cancellation comes
// between a claim and its mark: a handler that forked would leave a child
// in the middle of the draw, one that jumped out or a cancellation in
// getrandom would leave the claim for ever, and one that called in would
// wait for itself.
uint64_t ProcessMark() {
  sigset_t all;
  sigset_t callers;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &callers);
  int cancelState = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  const uint64_t mark = DrawOrWaitForTheMark();
  ::pthread_setcancelstate(cancelState, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
  return mark;
}

}  // namespace

TProcessWork::TProcessWork() : outer_(workMark) {
  if (outer_ == 0) workMark = ProcessMark();
}

TProcessWork::TProcessWork(uint64_t mark) : outer_(workMark) {
  if (outer_ == 0) workMark = mark;
}

TProcessWork::~TProcessWork() {
  workMark = outer_;
}

uint64_t WorkMark() noexcept {
  return workMark;
}

bool InWorkingProcess() noexcept {
  return workMark == 0 || workMark == statePage.State().mark.load(std::memory_order_acquire);
}

TOneWorkAtATime::TOneWorkAtATime() : mark_(ProcessMark()) {
  ::pthread_mutex_lock(&statePage.State().workLock);
}

TOneWorkAtATime::~TOneWorkAtATime() {
  // In a child the lock is another: free, and not this holder's to let go.
  if (statePage.State().mark.load(std::memory_order_acquire) == mark_) {
    ::pthread_mutex_unlock(&statePage.State().workLock);
  }
}

}  // namespace datamend
