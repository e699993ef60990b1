#include "upgrade/working_lock.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace projectdb {
namespace {

pthread_mutex_t workingLock = PTHREAD_MUTEX_INITIALIZER;
// The thread that holds the lock; nobody's while it is free.
std::atomic<pthread_t> holder{};

// Runs in a forked child, which has the one thread that forked: whoever
// else held the lock in the parent is not there. That thread itself may
// hold it (a fork from a signal handler that interrupted an upgrade), and
// lets it go as usual should the child return there.
void MakeFreshInChild() {
  if (::pthread_equal(holder.load(), ::pthread_self()) != 0) return;
  const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
  std::memcpy(&workingLock, &fresh, sizeof fresh);
  holder.store(pthread_t{});
}

// Registered once, at load; a library that is unloaded takes its handler
// with it.
const bool registered = ::pthread_atfork(nullptr, nullptr, MakeFreshInChild) == 0;

}  // namespace

TWorkingLock::TWorkingLock() {
  (void)registered;
  ::pthread_mutex_lock(&workingLock);
  holder.store(::pthread_self());
}

TWorkingLock::~TWorkingLock() {
  holder.store(pthread_t{});
  ::pthread_mutex_unlock(&workingLock);
}

}  // namespace projectdb
