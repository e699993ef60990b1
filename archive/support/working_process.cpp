#include "support/working_process.h"

#include <unistd.h>

namespace datamend {
namespace {

// The process that began the work under way on this thread; 0 for none.
// A plain value without a destructor: a thread-local object with one would
// keep the library mapped after its last dlclose until the thread ends.
thread_local pid_t workingProcess = 0;

}  // namespace

TProcessWork::TProcessWork() : outer_(workingProcess) {
  if (outer_ == 0) workingProcess = ::getpid();
}

TProcessWork::~TProcessWork() {
  workingProcess = outer_;
}

bool InWorkingProcess() noexcept {
  // Asked of the kernel each time: the C library caches no process id.
  return workingProcess == 0 || workingProcess == ::getpid();
}

}  // namespace datamend
