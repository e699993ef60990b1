// The library's file-system calls. Each is the system call of its name,
// made only where the work under way on the calling thread may go on
// (working_process.h); anywhere else it makes none, and answers -1 (or
// null) with errno kForeignProcessError. No other code of the library calls
// the system for a file, a folder or a descriptor of one.
//
// A caller's signal handler may fork, and its child return into the work:
// were the handler to run between the check and the call, the child would
// make the very call the check denies it. So each call holds the signals
// the caller handles (working_process.h) from before the check until it
// has returned; a handler runs before the check, or after the call. A
// signal without a handler is never held: one that ends the process ends
// it at once, even in a call stuck on a share. (None of these calls waits
// for another program: a lock is only ever tried.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

#include "support/working_process.h"

namespace datamend::sys {

// Holds the signals the caller handles, on the calling thread, for as long
// as it lives.
class TSignalsHeld {
 public:
  TSignalsHeld() noexcept;
  ~TSignalsHeld();
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t saved_;
  bool held_ = false;
};

// Runs `call` with signals held where the work may go on; elsewhere
// answers `refused` with errno kForeignProcessError. For the few steps the
// library takes through other code (the standard library's folder
// functions, which make several calls), as one call.
template <typename Result, typename Call>
Result Guarded(Result refused, Call&& call) {
  const TSignalsHeld held;
  if (!InWorkingProcess()) {
    errno = kForeignProcessError;
    return refused;
  }
  return call();
}

int open(const char* path, int flags, mode_t mode = 0);
int openat(int dir, const char* path, int flags, mode_t mode = 0);
int close(int fd);
int fcntl(int fd, int command, int argument);
ssize_t pread(int fd, void* buffer, size_t count, off_t at);
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at);
off_t lseek(int fd, off_t offset, int whence);
ssize_t getdents64(int fd, void* buffer, size_t count);
int fsync(int fd);
int syncfs(int fd);
int flock(int fd, int operation);

int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dir, const char* path, struct stat* st, int flags);
int statvfs(const char* path, struct statvfs* st);
int faccessat(int dir, const char* path, int mode, int flags);
ssize_t readlink(const char* path, char* buffer, size_t size);

int rename(const char* from, const char* to);
int renameat(int fromDir, const char* from, int toDir, const char* to);
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags);
int unlink(const char* path);
int unlinkat(int dir, const char* path, int flags);
int mkdirat(int dir, const char* path, mode_t mode);

int chmod(const char* path, mode_t mode);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);
int utimensat(int dir, const char* path, const struct timespec times[2], int flags);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size);
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t flistxattr(int fd, char* list, size_t size);
int fremovexattr(int fd, const char* name);

DIR* opendir(const char* path);
// Null at the end of the listing or on failure (errno tells which).
dirent* readdir(DIR* listing);
int closedir(DIR* listing);

}  // namespace datamend::sys
