#include "platform/spawned_programs.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace panehost::platform {

namespace {

using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*, char* const[], char* const[]);

// The soft descriptor limit the host was started with; the largest value
// while the host has not raised its own.
std::atomic<rlim_t> gStartSoftLimit{RLIM_INFINITY};
static_assert(std::atomic<rlim_t>::is_always_lock_free);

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
    ::posix_spawnattr_setflags(&own, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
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

void StartProgramsWithDescriptorLimit(unsigned long long soft) {
  gStartSoftLimit = static_cast<rlim_t>(soft);
}

void ResetChildBeforeExec() {
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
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
