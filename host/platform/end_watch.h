#pragma once
// The end of the process, carried out within a fixed bound whatever the
// main loop is doing: a long unpack, a modal box, a download's write that
// never returns, a read the kernel holds on a share that stopped
// answering. SIGTERM, SIGINT, SIGHUP and a closed window ask for an orderly
// end, which the loop carries out when it gets control back. The end
// signals are held back on every thread, the watch's own too, and the
// watch takes them from a signal descriptor: a busy or stuck thread can
// never be the one the kernel hands them to. One that whoever started the
// host set to be ignored stays ignored. The watch sees every request at once, and
// when the loop has not finished the end in time it ends the process
// itself, after the releases that must not outlive it. The loss of the
// parent, or of the X server with it, ends the process at once, seen by a
// second thread with an X11 connection of its own, so a busy loop does not
// hide it either. Nothing on the way from a request to the end allocates.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/window_id.h"

namespace panehost::platform {

// How often the parent check runs when nothing about the windows changes:
// the loop's check timer and the watch's own.
inline constexpr std::chrono::milliseconds kParentCheckInterval{1000};

// Takes SIGTERM, SIGINT and SIGHUP in hand: from here on they ask for an
// orderly end instead of killing the process. Held back since the
// program's first moment (program_start.h), they stay held back on this
// thread and every thread it starts, and wait for the watch; one that came
// meanwhile is taken then. One whose action was to be ignored when the
// host started is left out: it stays ignored, held back. Programs the
// process starts begin with no signal held back. When the descriptors for
// this cannot be had, the signals are let through with their default
// action instead, so that they still end the process. Called before
// anything in the host that could wait.
void CatchEndSignals();

// Asks for an orderly end, as SIGTERM does (the window was closed).
void RequestEnd();

// Whether an end has been asked for: a wait outside the loop gives up
// when it has, and no new modal box is shown.
bool EndRequested();

class EndWatch {
 public:
  // From the request, how long the loop gets to carry out the orderly end
  // (which gives digests stuck in a read 500 ms and downloads a moment to
  // stop) before the watch ends the process itself.
  static constexpr std::chrono::milliseconds kLoopGrace{1000};

  // `onRequest` runs on the watch's thread as soon as an end is asked for:
  // it stops work that would keep the loop from answering. `endNow` ends
  // the process with code 0 after the releases that must not outlive it
  // and never returns; it runs on the watch's threads when the loop does
  // not finish in time, or when the parent is gone. Neither may depend on
  // an allocation. When the watch cannot be started, standard error says
  // why and the end signals are let through with their default action.
  EndWatch(std::function<void()> onRequest, std::function<void()> endNow);
  // Stands down.
  ~EndWatch();
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // Ends the process through `endNow` once `parent` or `message` is no
  // window, `host` is no longer a child of `parent`, or the X server is
  // gone: the parent check, beside the loop. Changes of those windows are
  // seen at once, and the relation is checked every kParentCheckInterval
  // besides. When the check cannot be started (no thread, or no
  // connection of its own to the X server), standard error says why and
  // the loop's own check remains.
  void WatchParent(WindowId parent, WindowId message, WindowId host);

  // Ends the process as the parent's loss does, from the thread that found
  // the X server gone; returns only once the orderly end is complete.
  void EndForLostServer();

  // The orderly end is complete: the watch does nothing more, and its
  // threads are gone (one stuck in a call to the X server is left to the
  // process's end). Waits while the watch is ending the process itself.
  void StandDown();

 private:
  struct Shared;
  class ParentCheck;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ParentCheck> parent_;
  std::thread thread_;  // sees the requests and keeps the bound
};

}  // namespace panehost::platform
