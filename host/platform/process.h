#pragma once

#include <chrono>
#include <cstdint>

namespace panehost::platform {

// Names the running process `name` (at most 15 bytes are kept): what
// /proc/PID/comm, ps, pgrep, pidof and killall show and look for. Threads
// started afterwards take the name until they give themselves one.
void NameProcess(const char* name);

// Ends the process at once with `code`; no destructor or clean-up runs.
[[noreturn]] void TerminateProcess(int code);

// Starts the thread that keeps EndWithin's bound: it only ever waits, so
// it is free to end the process whatever the other threads are stuck in
// (a signal for it could be handed to a thread the kernel holds). Without
// it, EndWithin relies on SIGALRM alone. To be called at start-up.
void StartEndBoundKeeper();

// From now on the process ends with code 0 after `bound` at the latest,
// whatever its threads are doing: for an end whose last steps might wait
// on a file system that does not answer. Allocates nothing.
void EndWithin(std::chrono::milliseconds bound);

// Every thread allocates from the process's one heap. By default a thread
// gets a heap of its own, reserving 64 MiB of address space for it; under a
// tight address-space limit it cannot have one, and then every allocation
// of that thread fails while the rest of the process has room. To be
// called before any thread is started.
void UseOneHeap();

// True when a debugger (any tracer) is attached to this process.
bool DebuggerPresent();

// Raises the soft limit on open descriptors to the hard limit; answers the
// soft limit then in force (the largest value when it is unlimited, 0 when
// it cannot be read). Processes the host forks begin with the limit as it
// was (spawned_programs.h).
std::uint64_t RaiseDescriptorLimit();

}  // namespace panehost::platform
