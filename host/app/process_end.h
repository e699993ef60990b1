#pragma once

namespace panehost::app {

// Ends the process at once with code 0, without its teardown, as the parent
// check does. What must not outlive the process goes first: the blocks the
// parent never acknowledged, and the partial files of running downloads
// (their targets stay as they were).
[[noreturn]] void EndProcessNow();

// The orderly end's counterpart, after the window and the web view are
// gone: running downloads are cancelled and waited for, then the pending
// blocks are released.
void ReleaseAtOrderlyEnd();

}  // namespace panehost::app
