/*
 * Wraps each file-system call of the library in Guarded. The call then runs only in the process
 * whose work the thread does, with the caller's handled signals held from before that check until
 * the call returns. TSignalsHeld is the scoped mask that Guarded builds. Each wrapper passes
 * Guarded its own refusal value, -1 or null, typed like the system call's result.
 */
#include "support/system_calls.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace datamend::sys {

TSignalsHeld::TSignalsHeld() noexcept {
  // Where HandledSignals gives no set, held_ stays false and the destructor leaves the thread's
  // mask alone.
  const sigset_t* handled = HandledSignals();
  // SIG_BLOCK adds to the thread's mask rather than replacing it, and saved_ keeps the mask as it
  // was, so signals the thread had already blocked stay blocked after the restore.
  held_ = handled != nullptr && ::pthread_sigmask(SIG_BLOCK, handled, &saved_) == 0;
}

TSignalsHeld::~TSignalsHeld() {
  if (!held_) return;
  // The destructor runs after the wrapped call has set errno; saving errno hands that value to the
  // caller whatever the restore does.
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  errno = error;
}

int open(const char* path, int flags, mode_t mode) {
  // mode goes through even without O_CREAT, where open ignores it.
  return Guarded(-1, [&] { return ::open(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, mode_t mode) {
  return Guarded(-1, [&] { return ::openat(dir, path, flags, mode); });
}

int close(int fd) {
  // When refused, the descriptor is not closed: it stays open in that process, and the answer is
  // -1 with kForeignProcessError.
  return Guarded(-1, [&] { return ::close(fd); });
}

int fcntl(int fd, int command, int argument) {
  return Guarded(-1, [&] { return ::fcntl(fd, command, argument); });
}

ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  // The refusal value is written as ssize_t{-1}, not -1, so that Guarded's Result is deduced as
  // the type the lambda returns rather than int; off_t{-1} below does the same.
  return Guarded(ssize_t{-1}, [&] { return ::pread(fd, buffer, count, at); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  return Guarded(ssize_t{-1}, [&] { return ::pwrite(fd, buffer, count, at); });
}

off_t lseek(int fd, off_t offset, int whence) {
  return Guarded(off_t{-1}, [&] { return ::lseek(fd, offset, whence); });
}

ssize_t getdents64(int fd, void* buffer, size_t count) {
  return Guarded(ssize_t{-1}, [&] { return ::getdents64(fd, buffer, count); });
}

int fsync(int fd) {
  return Guarded(-1, [&] { return ::fsync(fd); });
}

int syncfs(int fd) {
  return Guarded(-1, [&] { return ::syncfs(fd); });
}

int flock(int fd, int operation) {
  // Whether this waits for a lock held elsewhere depends on LOCK_NB in operation; the wrapper
  // passes operation on unchanged.
  return Guarded(-1, [&] { return ::flock(fd, operation); });
}

int stat(const char* path, struct stat* st) {
  return Guarded(-1, [&] { return ::stat(path, st); });
}

int lstat(const char* path, struct stat* st) {
  return Guarded(-1, [&] { return ::lstat(path, st); });
}

int fstat(int fd, struct stat* st) {
  return Guarded(-1, [&] { return ::fstat(fd, st); });
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  return Guarded(-1, [&] { return ::fstatat(dir, path, st, flags); });
}

int statvfs(const char* path, struct statvfs* st) {
  return Guarded(-1, [&] { return ::statvfs(path, st); });
}

int faccessat(int dir, const char* path, int mode, int flags) {
  return Guarded(-1, [&] { return ::faccessat(dir, path, mode, flags); });
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  return Guarded(ssize_t{-1}, [&] { return ::readlink(path, buffer, size); });
}

int rename(const char* from, const char* to) {
  return Guarded(-1, [&] { return ::rename(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return Guarded(-1, [&] { return ::renameat(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return Guarded(-1, [&] { return ::renameat2(fromDir, from, toDir, to, flags); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return Guarded(-1, [&] { return ::linkat(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) {
  return Guarded(-1, [&] { return ::unlink(path); });
}

int unlinkat(int dir, const char* path, int flags) {
  return Guarded(-1, [&] { return ::unlinkat(dir, path, flags); });
}

int mkdirat(int dir, const char* path, mode_t mode) {
  return Guarded(-1, [&] { return ::mkdirat(dir, path, mode); });
}

int chmod(const char* path, mode_t mode) {
  return Guarded(-1, [&] { return ::chmod(path, mode); });
}

int fchmod(int fd, mode_t mode) {
  return Guarded(-1, [&] { return ::fchmod(fd, mode); });
}

int fchown(int fd, uid_t owner, gid_t group) {
  return Guarded(-1, [&] { return ::fchown(fd, owner, group); });
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  return Guarded(-1, [&] { return ::utimensat(dir, path, times, flags); });
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  return Guarded(ssize_t{-1}, [&] { return ::fgetxattr(fd, name, value, size); });
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return Guarded(-1, [&] { return ::fsetxattr(fd, name, value, size, flags); });
}

ssize_t flistxattr(int fd, char* list, size_t size) {
  return Guarded(ssize_t{-1}, [&] { return ::flistxattr(fd, list, size); });
}

int fremovexattr(int fd, const char* name) {
  return Guarded(-1, [&] { return ::fremovexattr(fd, name); });
}

DIR* opendir(const char* path) {
  // The standard library's folder functions may each make several system calls, but each is
  // guarded as one step; a refused opendir answers null.
  return Guarded(static_cast<DIR*>(nullptr), [&] { return ::opendir(path); });
}

dirent* readdir(DIR* listing) {
  // A refused readdir also answers null, with errno kForeignProcessError, so a caller that clears
  // errno before the call can tell a refusal from the end of the listing.
  return Guarded(static_cast<dirent*>(nullptr), [&] { return ::readdir(listing); });
}

int closedir(DIR* listing) {
  // When refused, the DIR and its descriptor stay as they are.
  return Guarded(-1, [&] { return ::closedir(listing); });
}

}  // namespace datamend::sys
