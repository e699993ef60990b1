// A library that lets SIGTERM through before the program's main, whatever
// the process was started with. Preloaded into the host by the tests.

#include <signal.h>

namespace {

__attribute__((constructor)) void LetSigtermThrough() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
}

}  // namespace
