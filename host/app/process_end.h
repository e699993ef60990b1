#pragma once
// How the host ends. Every end releases what must not outlive the process
// (ReleaseBeforeEnd) and exits with code 0; there are two paths.
//
// - The orderly end: SIGTERM, SIGINT, SIGHUP or a closed window. The end
//   watch (platform/end_watch.h) has the loop quit; the loop's thread
//   releases at once (ReleaseAtOrderlyEnd), takes the window, the web view
//   and the page bridge down, gives running digests 500 ms and cancelled
//   downloads kDownloadStopGrace, and returns from main
//   (FinishOrderlyEnd). When the loop has not done so within
//   EndWatch::kLoopGrace (1 s) of the request, the watch ends the process
//   itself through EndProcessNow.
// - The end at once: the parent's loss (a window gone, the host no longer
//   the parent's child, the X server gone), seen beside the loop, and an
//   invalid parent at start-up. EndProcessNow releases and exits without
//   teardown.
//
// Either path takes at most kReleaseBound (250 ms) for the releases, so
// the orderly end takes at most about 1.25 s from the request and the end
// at once 250 ms; what a file system holds beyond that is left to the
// process's end. The first end fixes the bound for all: a second end
// (the parent's loss during an orderly end) waits for the first one's
// releases within it, and neither shortens nor lengthens it. The bound does not hold while the process itself
// is stuck in the kernel past a kill (a write to a share that never answers and does not let a dying writer
// go): such an operation holds the process until it returns.

#include <chrono>

#include "platform/end_watch.h"

namespace panehost::app {

// The releases take microseconds; one that a file system holds (a file
// whose write never returns stays locked by the kernel) is given this long
// before the process ends without it.
inline constexpr std::chrono::milliseconds kReleaseBound{250};
// How long the orderly end waits for cancelled downloads, which have been
// winding down since its first step; a cancelled download normally ends
// within a second, and one that has not by then only keeps its thread.
inline constexpr std::chrono::milliseconds kDownloadStopGrace{300};

// What must not outlive the process, released for every end: the blocks the
// parent never acknowledged (and any still being written), the file an
// unpack was writing, and the partial files of running downloads with the
// folders they made and the old files they had set aside (their targets
// stay as they were). Nothing of these kinds begins afterwards. A release
// that fails (an allocation that cannot be had) does not keep the others
// from running.
void ReleaseBeforeEnd() noexcept;

// Run as soon as an end is asked for, from any thread: an unpack under way
// stops at its next write, so that the loop gets control back.
void StopWorkForEnd();

// Ends the process at once with code 0, without its teardown, as the parent
// check does, after ReleaseBeforeEnd; within kReleaseBound whatever the file
// systems do, a release they hold being left to the process's end.
[[noreturn]] void EndProcessNow() noexcept;

// The orderly end's first step, as soon as the loop has quit and before
// anything that may wait, so that a SIGKILL soon after SIGTERM leaves
// nothing behind: ReleaseBeforeEnd, and running downloads are asked to
// stop.
void ReleaseAtOrderlyEnd();

// The orderly end's last step, once the window, the web view and the page
// bridge are gone: gives the downloads a moment to stop and stands the
// watch down. Returns when every thread of the host's own has ended.
// Digests still in a read after their grace, and downloads whose write has
// not returned, are left to the process's end: the static destructors (the
// crypto library's and the download queue's among them) must not run under
// them, so the process then ends here, with code 0 and its output flushed.
void FinishOrderlyEnd(platform::EndWatch& watch);

}  // namespace panehost::app
