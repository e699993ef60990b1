#pragma once

#include <cstdint>

namespace panehost::platform {

// Ends the process at once with `code`; no destructor or clean-up runs.
[[noreturn]] void TerminateProcess(int code);

// True when a debugger (any tracer) is attached to this process.
bool DebuggerPresent();

// Raises the soft limit on open descriptors to the hard limit; answers the
// soft limit then in force (the largest value when it is unlimited, 0 when
// it cannot be read).
std::uint64_t RaiseDescriptorLimit();

}  // namespace panehost::platform
