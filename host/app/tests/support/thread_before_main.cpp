// A library that starts a thread of its own before the program's main, as
// some of the web engine's libraries do when they are loaded: the thread
// takes the signal mask the process had when it was loaded. Preloaded into
// the host by the tests.

#include <pthread.h>
#include <unistd.h>

namespace {

void* WaitForever(void*) {
  for (;;) ::pause();
}

__attribute__((constructor)) void StartThreadBeforeMain() {
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, WaitForever, nullptr) == 0) ::pthread_detach(thread);
}

}  // namespace
