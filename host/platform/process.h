#pragma once

#include <chrono>
#include <cstdint>

namespace panehost::platform {

// Ends the process at once with `code`; no destructor or clean-up runs.
[[noreturn]] void TerminateProcess(int code);

// From now on the process ends with code 0 after `bound` at the latest,
// whatever its threads are doing: for an end whose last steps might wait
// on a file system that does not answer.
void EndWithin(std::chrono::milliseconds bound);

// True when a debugger (any tracer) is attached to this process.
bool DebuggerPresent();

// Raises the soft limit on open descriptors to the hard limit; answers the
// soft limit then in force (the largest value when it is unlimited, 0 when
// it cannot be read).
std::uint64_t RaiseDescriptorLimit();

}  // namespace panehost::platform
