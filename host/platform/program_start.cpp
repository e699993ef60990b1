#include "platform/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/end_signals.h"

namespace panehost::platform {

namespace {

// Longest path of the host program taken; /proc/self/exe is read into it.
constexpr std::size_t kPathLimit = 4096;

// The running program's file, whatever has since been put under its name.
constexpr const char* kOwnProgram = "/proc/self/exe";

// Set, to the process's number, in the environment of the host's start
// again with the end signals held back; taken out at once by the start.
constexpr const char* kStartedAgainVariable = "PANEHOST_STARTED_AGAIN";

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
  // The marker is taken out before anything else runs, so that no program
  // the host starts inherits it; only one carrying this process's own
  // number is the host's own start again (one left in the environment by
  // someone else names another process).
  bool startedAgain = false;
  if (const char* marker = std::getenv(kStartedAgainVariable); marker != nullptr) {
    startedAgain = std::strtoll(marker, nullptr, 10) == static_cast<long long>(::getpid());
    ::unsetenv(kStartedAgainVariable);
  }
  const sigset_t ends = EndSignals();
  sigset_t held;
  ::sigprocmask(SIG_BLOCK, nullptr, &held);
  if (sigismember(&held, SIGTERM) == 1 && sigismember(&held, SIGINT) == 1 &&
      sigismember(&held, SIGHUP) == 1) {
    return 0;
  }
  if (startedAgain) {
    // Something that runs before main (a preloaded library) lets them
    // through again: starting once more would find the same.
    std::fputs(
        "Panehost: the end signals are let through again before the host starts, even when it is "
        "started with them held back (a preloaded library?); not starting\n",
        stderr);
    return 1;
  }
  // The host is a dynamically linked program, so the kernel ran its
  // loader beside it, unless the loader was run as the program and given
  // the host's path: then /proc/self/exe is the loader, and running it
  // again with the host's arguments would run something else.
  if (::getauxval(AT_BASE) == 0) {
    std::fputs(
        "Panehost: started through the dynamic loader, the host cannot start itself again with the "
        "end signals held back; start it as a program\n",
        stderr);
    return 1;
  }
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);
  const std::string marker = std::string(kStartedAgainVariable) + "=" + std::to_string(::getpid());
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
  environment.push_back(const_cast<char*>(marker.c_str()));
  environment.push_back(nullptr);
  // The running program's own file, not a name that now may mean another.
  ::execve(kOwnProgram, argv, environment.data());
  std::fprintf(stderr, "Panehost: the host could not be started again with the end signals held: %s\n",
               std::strerror(errno));
  return 1;
}

int StartHostProgram(const char* program, char** argv) {
  // Held back, not ignored: a signal that comes before the host has taken
  // it in hand waits, across the exec, until it has.
  const sigset_t ends = EndSignals();
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);

  // The host program lies beside this one. Plain C strings: this part
  // loads no library but the C library. Run through the dynamic loader,
  // this program's file is the loader's, and beside it lies no host of
  // ours.
  if (::getauxval(AT_BASE) == 0) {
    std::fprintf(stderr,
                 "Panehost: started through the dynamic loader, %s cannot be found; start it as a program\n",
                 program);
    return 1;
  }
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
