#include "upgrade/working_lock.h"

#include <pthread.h>

#include <cstring>

namespace projectdb {
namespace {

pthread_mutex_t workingLock = PTHREAD_MUTEX_INITIALIZER;

// Runs in a forked child, which has the one thread that forked: whoever
// held the lock in the parent is not there.
void MakeFreshInChild() {
  const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
  std::memcpy(&workingLock, &fresh, sizeof fresh);
}

// Registered once, at load; a library that is unloaded takes its handler
// with it.
const bool registered = ::pthread_atfork(nullptr, nullptr, MakeFreshInChild) == 0;

}  // namespace

TWorkingLock::TWorkingLock() {
  (void)registered;
  ::pthread_mutex_lock(&workingLock);
}

TWorkingLock::~TWorkingLock() {
  ::pthread_mutex_unlock(&workingLock);
}

}  // namespace projectdb
