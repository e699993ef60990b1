#include "platform/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace panehost::platform {

void TerminateProcess(int code) {
  _exit(code);
}

bool DebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = "TracerPid:";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      return std::stol(line.substr(key.size())) != 0;
    }
  }
  return false;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace panehost::platform
