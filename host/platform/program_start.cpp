#include "platform/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/end_signals.h"

namespace panehost::platform {

namespace {

// Longest path of the host program taken; /proc/self/exe is read into it.
constexpr std::size_t kPathLimit = 4096;

}  // namespace

bool OpenClosedStandardDescriptors() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one. Left open across the exec, as a
    // standard descriptor is.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != standard) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

int HoldEndSignalsFromTheStart(char** argv) {
  const sigset_t ends = EndSignals();
  sigset_t held;
  ::sigprocmask(SIG_BLOCK, nullptr, &held);
  if (sigismember(&held, SIGTERM) == 1 && sigismember(&held, SIGINT) == 1 &&
      sigismember(&held, SIGHUP) == 1) {
    return 0;
  }
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);
  char path[kPathLimit];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    std::fprintf(stderr,
                 "Panehost: the program's own path cannot be read to start it with the end signals held\n");
    return 1;
  }
  path[length] = '\0';
  ::execv(path, argv);
  std::fprintf(stderr, "Panehost: %s could not be started again with the end signals held: %s\n", path,
               std::strerror(errno));
  return 1;
}

int StartHostProgram(const char* program, char** argv) {
  // Held back, not ignored: a signal that comes before the host has taken
  // it in hand waits, across the exec, until it has.
  const sigset_t ends = EndSignals();
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);

  // The host program lies beside this one. Plain C strings: this part
  // loads no library but the C library.
  char path[kPathLimit];
  // Without its own path the host is not looked for anywhere else (the
  // working folder, the search path): that would run whatever lies there.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const char* slash = nullptr;
  if (length > 0) {
    path[length] = '\0';
    slash = std::strrchr(path, '/');
  }
  if (slash == nullptr) {
    std::fprintf(stderr, "Panehost: the folder of the program cannot be found to start %s from\n", program);
    return 1;
  }
  const std::size_t folder = static_cast<std::size_t>(slash - path) + 1;
  if (folder + std::strlen(program) >= sizeof path) {
    std::fprintf(stderr, "Panehost: the folder of the program is too long to start %s from\n", program);
    return 1;
  }
  std::strcpy(path + folder, program);
  ::execv(path, argv);
  std::fprintf(stderr, "Panehost: %s could not be started: %s\n", path, std::strerror(errno));
  return 1;
}

}  // namespace panehost::platform
