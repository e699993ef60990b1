#pragma once

namespace panehost::platform {

// Ends the process at once with `code`; no destructor or clean-up runs.
[[noreturn]] void TerminateProcess(int code);

// True when a debugger (any tracer) is attached to this process.
bool DebuggerPresent();

// Raises the soft limit on open descriptors to the hard limit.
void RaiseDescriptorLimit();

}  // namespace panehost::platform
