#pragma once
// The signals that ask the host to end: SIGTERM (a supervisor, killall),
// SIGINT (Ctrl+C) and SIGHUP (a terminal or session that hangs up). Held
// back from the program's first moment (program_start.h) and taken by the
// end watch (end_watch.h).

#include <signal.h>

namespace panehost::platform {

inline sigset_t EndSignals() {
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGHUP);
  return ends;
}

}  // namespace panehost::platform
