#pragma once
// Test support: memory running short, as under a tight RLIMIT_AS. Only for
// a child process: the limit and the allocator's setting stay with it.

#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace panehost::bridge::testing {

// While it lives, this process's address space may grow by `room` bytes at
// most, and a request of 64 KiB or more that the heap's free memory cannot
// serve takes address space of its own: a request for more than the heap's
// free memory and the room together fails.
class TightAddressSpace {
 public:
  explicit TightAddressSpace(size_t room) {
    ::getrlimit(RLIMIT_AS, &saved_);
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    std::ifstream status("/proc/self/status");
    size_t used = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) used = std::stoull(line.substr(7)) << 10;
    }
    const rlimit tight{used + room, saved_.rlim_max};
    ::setrlimit(RLIMIT_AS, &tight);
  }
  ~TightAddressSpace() { ::setrlimit(RLIMIT_AS, &saved_); }
  TightAddressSpace(const TightAddressSpace&) = delete;
  TightAddressSpace& operator=(const TightAddressSpace&) = delete;

  // The heap's free memory now.
  static size_t FreeHeapBytes() { return ::mallinfo2().fordblks; }

 private:
  static constexpr int kOwnMappingFrom = 64 << 10;
  rlimit saved_{};
};

// The sanitizer's operator new ends the process when memory runs short,
// instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllocationFailuresAreFatal = true;
#else
inline constexpr bool kAllocationFailuresAreFatal = false;
#endif

}  // namespace panehost::bridge::testing
