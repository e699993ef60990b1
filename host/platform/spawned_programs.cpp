#include "platform/spawned_programs.h"

#include <alloca.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace panehost::platform {

namespace {

using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*, char* const[], char* const[]);

using ExecFunction = int (*)(const char*, char* const[], char* const[]);
using ExecPathFunction = int (*)(const char*, char* const[]);
using ExecFdFunction = int (*)(int, char* const[], char* const[]);

// The soft descriptor limit the host was started with; the largest value
// while the host has not raised its own.
std::atomic<rlim_t> gStartSoftLimit{RLIM_INFINITY};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

// The end signals whoever started the host set to be ignored, one bit per
// signal number; none until the host has looked.
std::atomic<std::uint64_t> gIgnoredAtStart{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t Bit(int signal) {
  return std::uint64_t{1} << signal;
}

// The C library's own, or a sanitizer's in front of it. Looked up when the
// program is loaded: a child made by fork must not look up a symbol, since
// the loader's lock may have been held by another thread at the fork.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
const ExecFunction gNextExecve = Next<ExecFunction>("execve");
const ExecPathFunction gNextExecv = Next<ExecPathFunction>("execv");
const ExecPathFunction gNextExecvp = Next<ExecPathFunction>("execvp");
const ExecFunction gNextExecvpe = Next<ExecFunction>("execvpe");
const ExecFdFunction gNextFexecve = Next<ExecFdFunction>("fexecve");

// The end signals ignored when the host started.
sigset_t IgnoredAtStart() {
  sigset_t set;
  sigemptyset(&set);
  const std::uint64_t ignored = gIgnoredAtStart.load();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if ((ignored & Bit(signal)) != 0) sigaddset(&set, signal);
  }
  return set;
}

// Sets the end signals ignored when the host started to be ignored.
void IgnoreWhatWasIgnoredAtStart() {
  const sigset_t ignored = IgnoredAtStart();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&ignored, signal) != 1) continue;
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// Just before a program is run in this process (a child made by fork,
// whatever its maker did to the signals since): the end signals ignored
// when the host started are ignored again, which drops one that came
// while they were held since the fork, and only then let through; they
// stay ignored across the exec. Only what may run between fork and exec.
void KeepIgnoredEndSignals() {
  IgnoreWhatWasIgnoredAtStart();
  const sigset_t ignored = IgnoredAtStart();
  ::pthread_sigmask(SIG_UNBLOCK, &ignored, nullptr);
}

// An exec function's own, looked up now when it was not at load (a
// library's constructor that runs first); nullptr when there is none.
template <typename Function>
Function Resolved(Function atLoad, const char* name) {
  return atLoad != nullptr ? atLoad : Next<Function>(name);
}

// Runs in the child of a fork before anything else: only what may run
// between fork and exec, and no lock.
void ResetInChild() {
  panehost::platform::ResetChildBeforeExec();
}

// `attr` as the caller gave it, with an empty signal mask unless the
// caller chose a mask itself.
int SpawnWithNoSignalHeldBack(const char* name, pid_t* pid, const char* path,
                              const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                              char* const argv[], char* const envp[]) {
  // The C library's own, or a sanitizer's in front of it.
  const auto next = reinterpret_cast<SpawnFunction>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) return ENOSYS;
  posix_spawnattr_t own;
  short flags = 0;
  if (attr != nullptr) {
    // A plain structure in the C library: a copy leaves the caller's alone.
    own = *attr;
    ::posix_spawnattr_getflags(&own, &flags);
  } else if (const int error = ::posix_spawnattr_init(&own); error != 0) {
    return error;
  }
  if ((flags & POSIX_SPAWN_SETSIGMASK) == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&own, &none);
    flags = static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setflags(&own, flags);
  }
  if ((flags & POSIX_SPAWN_SETSIGDEF) != 0) {
    // The toolkit asks for its own signals back at their defaults; one
    // ignored when the host started stays ignored all the same.
    sigset_t defaults;
    ::posix_spawnattr_getsigdefault(&own, &defaults);
    const std::uint64_t ignored = gIgnoredAtStart.load();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      if ((ignored & Bit(signal)) != 0) sigdelset(&defaults, signal);
    }
    ::posix_spawnattr_setsigdefault(&own, &defaults);
  }
  const int result = next(pid, path, actions, &own, argv, envp);
  if (attr == nullptr) ::posix_spawnattr_destroy(&own);
  return result;
}

}  // namespace

int StartProgramsWithNoSignalHeldBack() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, ResetInChild);
  return registered;
}

void StartProgramsWithEndSignalsIgnored(const sigset_t& ignored) {
  std::uint64_t bits = 0;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&ignored, signal) == 1) bits |= Bit(signal);
  }
  gIgnoredAtStart = bits;
}

void StartProgramsWithDescriptorLimit(unsigned long long soft) {
  gStartSoftLimit = static_cast<rlim_t>(soft);
}

void ResetChildBeforeExec() {
  // Every signal let through but the end signals ignored when the host
  // started: those are ignored and held until the program is run, so that
  // no moment between fork and exec has them at a default the forking
  // code (the toolkit's) may set back meanwhile.
  IgnoreWhatWasIgnoredAtStart();
  const sigset_t held = IgnoredAtStart();
  ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
  const rlim_t soft = gStartSoftLimit.load();
  if (soft == RLIM_INFINITY) return;
  rlimit limit{};
  // Lowered only: the child's own limit is never raised past its start.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > soft) {
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace panehost::platform

// In front of the C library's for every library in the process (the link
// exports them from the program).
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return panehost::platform::SpawnWithNoSignalHeldBack("posix_spawn", pid, path, actions, attr, argv, envp);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return panehost::platform::SpawnWithNoSignalHeldBack("posix_spawnp", pid, file, actions, attr, argv, envp);
}

namespace panehost::platform {
namespace {

// Runs the C library's exec function `atLoad` (looked up by `name` now
// when it was not at load) with `arguments`, once the end signals ignored
// at the host's start are ignored again and let through.
template <typename Function, typename... Arguments>
int ExecKeepingIgnoredEndSignals(Function atLoad, const char* name, Arguments... arguments) {
  const auto next = Resolved(atLoad, name);
  if (next == nullptr) return errno = ENOSYS, -1;
  KeepIgnoredEndSignals();
  return next(arguments...);
}

// Runs `run` with the arguments of a list form in a vector: `first`
// (never null, as the C library's header has it) and those after it up to
// the null that ends them; `args` is left at what follows the null. The
// vector lies on the stack: between fork and exec nothing may allocate.
template <typename Run>
int WithListedArguments(const char* first, va_list& args, Run run) {
  va_list counting;
  va_copy(counting, args);
  std::size_t count = 1;
  while (va_arg(counting, const char*) != nullptr) ++count;
  va_end(counting);
  auto** argv = static_cast<char**>(alloca((count + 1) * sizeof(char*)));
  argv[0] = const_cast<char*>(first);
  for (std::size_t i = 1; i < count; ++i) argv[i] = va_arg(args, char*);
  (void)va_arg(args, char*);  // the null that ends them
  argv[count] = nullptr;
  return run(argv);
}

}  // namespace
}  // namespace panehost::platform

// In front of the C library's for every library in the process, for the
// programs run after a fork (GLib's, the opener's among them): GLib sets
// the end signals back to their defaults in the child before it runs the
// program.
extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  using namespace panehost::platform;
  return ExecKeepingIgnoredEndSignals(gNextExecve, "execve", path, argv, envp);
}

extern "C" int execv(const char* path, char* const argv[]) {
  using namespace panehost::platform;
  return ExecKeepingIgnoredEndSignals(gNextExecv, "execv", path, argv);
}

extern "C" int execvp(const char* file, char* const argv[]) {
  using namespace panehost::platform;
  return ExecKeepingIgnoredEndSignals(gNextExecvp, "execvp", file, argv);
}

extern "C" int execvpe(const char* file, char* const argv[], char* const envp[]) {
  using namespace panehost::platform;
  return ExecKeepingIgnoredEndSignals(gNextExecvpe, "execvpe", file, argv, envp);
}

extern "C" int fexecve(int fd, char* const argv[], char* const envp[]) {
  using namespace panehost::platform;
  return ExecKeepingIgnoredEndSignals(gNextFexecve, "fexecve", fd, argv, envp);
}

// The list forms: the C library runs them through its own exec, not
// through the ones above, so they are put in front of it too.
extern "C" int execl(const char* path, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  const int result =
      panehost::platform::WithListedArguments(arg, args, [&](char** argv) { return execv(path, argv); });
  va_end(args);
  return result;
}

extern "C" int execlp(const char* file, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  const int result =
      panehost::platform::WithListedArguments(arg, args, [&](char** argv) { return execvp(file, argv); });
  va_end(args);
  return result;
}

extern "C" int execle(const char* path, const char* arg, ...) {
  va_list args;
  va_start(args, arg);
  const int result = panehost::platform::WithListedArguments(arg, args, [&](char** argv) {
    char* const* envp = va_arg(args, char* const*);
    return execve(path, argv, envp);
  });
  va_end(args);
  return result;
}
