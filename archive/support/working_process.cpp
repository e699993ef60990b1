#include "support/working_process.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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

// The page, mapped when the library is loaded and unmapped when it is
// unloaded.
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
// the library mapped after its last dlclose until the thread ends.
thread_local uint64_t workMark = 0;

// Stands in the page while a thread draws the process's mark. A child
// forked during the draw finds its page cleared, so the drawn mark cannot
// be set there: the work the thread began is its parent's, and the child
// learns so at the thread's next file-system call.
constexpr uint64_t kDrawing = ~uint64_t{0};

// This process's mark, drawn when its first work begins (never 0). In a
// child forked while it was drawn, the answer is a mark the child's page
// does not hold.
uint64_t ProcessMark() {
  std::atomic<uint64_t>& mark = statePage.State().mark;
  for (;;) {
    uint64_t current = mark.load(std::memory_order_acquire);
    if (current == kDrawing) {
      // Another thread of the process draws it: a moment's wait.
      ::sched_yield();
      continue;
    }
    if (current != 0) return current;
    if (!mark.compare_exchange_strong(current, kDrawing, std::memory_order_acq_rel)) continue;
    uint64_t drawn = RandomBits();
    if (drawn == 0 || drawn == kDrawing) drawn = 1;
    uint64_t claimed = kDrawing;
    return mark.compare_exchange_strong(claimed, drawn, std::memory_order_acq_rel) ? drawn : kDrawing;
  }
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
