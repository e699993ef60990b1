#pragma once

namespace panehost::app {

// Ends the process at once with code 0, without its teardown, as the parent
// check does. What must not outlive the process goes first: the blocks the
// parent never acknowledged, and the partial files of running downloads
// (their targets stay as they were).
[[noreturn]] void EndProcessNow();

// The orderly end's first step, as soon as the loop has quit and before
// anything that may wait, so that a SIGKILL soon after SIGTERM leaves
// nothing behind: the pending blocks are released, then running downloads
// are cancelled and waited for (each ends within about a second, removing
// its partial file).
void ReleaseAtOrderlyEnd();

// The orderly end's last step, once the window, the web view and the page
// bridge are gone. Returns when every digest thread has ended. Digests
// still in a read after their grace are left to the process's end: the
// static destructors (the crypto library's among them) must not run under
// them, so the process then ends here, with code 0 and its output flushed.
void FinishOrderlyEnd();

}  // namespace panehost::app
