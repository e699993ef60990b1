#pragma once

#include "platform/end_watch.h"

namespace panehost::app {

// What must not outlive the process, released for every end: the blocks the
// parent never acknowledged (and any still being written), the file an
// unpack was writing, and the partial files of running downloads with the
// folders they made (their targets stay as they were). Nothing of these
// kinds begins afterwards.
void ReleaseBeforeEnd();

// Run as soon as an end is asked for, from any thread: an unpack under way
// stops at its next write, so that the loop gets control back.
void StopWorkForEnd();

// Ends the process at once with code 0, without its teardown, as the parent
// check does, after ReleaseBeforeEnd; within kReleaseBound whatever the file
// systems do, a release they hold being left to the process's end.
[[noreturn]] void EndProcessNow();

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
