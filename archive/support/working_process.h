// Work a thread begins on files (an upgrade, and every archive operation in
// it) belongs to the process that began it. A caller may fork from a signal
// handler that interrupted that work, and the child may return into it: it
// holds copies of the work's memory and descriptors in the middle of an
// operation, and were the work to go on there, the child would write,
// rename and remove the parent's files under the parent's feet. So every
// file-system call of the library goes through system_calls.h, which makes
// none in any other process than the one that began the thread's work: the
// work fails there at its next call, and its clean-up does nothing at all
// (not even close a descriptor, whose number may be the child's own by
// then). Nothing is repaired in a child, and nothing needs to be.
//
// A process is known by a mark it draws when its first work begins, kept
// in memory that every child starts with cleared (MADV_WIPEONFORK): a
// child finds no mark, however it was made (fork with or without fork
// handlers, _Fork, clone), and draws its own for work of its own. A
// process id would not do: a child in a pid namespace of its own may have
// its parent's number. The same memory holds the lock under which one
// piece of work runs at a time in the process, which a child therefore
// finds free whoever held it in the parent.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

namespace datamend {

// Marks the work of this thread, for as long as it lives, as this
// process's. Nests: the outermost mark decides.
class TProcessWork {
 public:
  TProcessWork();
  ~TProcessWork();
  TProcessWork(const TProcessWork&) = delete;
  TProcessWork& operator=(const TProcessWork&) = delete;

 private:
  uint64_t outer_;
};

// Whether this process may go on with the work under way on this thread:
// none is marked, or this process began it.
bool InWorkingProcess() noexcept;

// The signals for which the caller had a handler when this thread's work
// began: a handler may fork, so these wait while a file call of the work is
// checked and made (system_calls.h). Null when there are none, or no work.
// Signals without a handler are never held: whatever their default does
// (ending the process, above all), it does at once.
const sigset_t* HandledSignals() noexcept;

// The error of a call that was not made because the work belongs to
// another process.
inline constexpr int kForeignProcessError = EOWNERDEAD;

// Holds the process's lock of work for as long as it lives: one piece of
// work at a time in the process. A child never finds it held (above), and
// one that returned into the work of the thread that held it in the
// parent lets go of nothing.
class TOneWorkAtATime {
 public:
  TOneWorkAtATime();
  ~TOneWorkAtATime();
  TOneWorkAtATime(const TOneWorkAtATime&) = delete;
  TOneWorkAtATime& operator=(const TOneWorkAtATime&) = delete;

 private:
  uint64_t mark_;  // of the process that took it
};

}  // namespace datamend
