#include "support/system_calls.h"

#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace datamend::sys {
namespace {

// Whether the call may be made; sets errno when not.
bool MayCall() {
  if (InWorkingProcess()) return true;
  errno = kForeignProcessError;
  return false;
}

}  // namespace

int open(const char* path, int flags, mode_t mode) {
  return MayCall() ? ::open(path, flags, mode) : -1;
}

int openat(int dir, const char* path, int flags, mode_t mode) {
  return MayCall() ? ::openat(dir, path, flags, mode) : -1;
}

int close(int fd) {
  return MayCall() ? ::close(fd) : -1;
}

int fcntl(int fd, int command, int argument) {
  return MayCall() ? ::fcntl(fd, command, argument) : -1;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  return MayCall() ? ::pread(fd, buffer, count, at) : -1;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  return MayCall() ? ::pwrite(fd, buffer, count, at) : -1;
}

off_t lseek(int fd, off_t offset, int whence) {
  return MayCall() ? ::lseek(fd, offset, whence) : -1;
}

ssize_t getdents64(int fd, void* buffer, size_t count) {
  return MayCall() ? ::getdents64(fd, buffer, count) : -1;
}

int fsync(int fd) {
  return MayCall() ? ::fsync(fd) : -1;
}

int syncfs(int fd) {
  return MayCall() ? ::syncfs(fd) : -1;
}

int flock(int fd, int operation) {
  return MayCall() ? ::flock(fd, operation) : -1;
}

int stat(const char* path, struct stat* st) {
  return MayCall() ? ::stat(path, st) : -1;
}

int lstat(const char* path, struct stat* st) {
  return MayCall() ? ::lstat(path, st) : -1;
}

int fstat(int fd, struct stat* st) {
  return MayCall() ? ::fstat(fd, st) : -1;
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  return MayCall() ? ::fstatat(dir, path, st, flags) : -1;
}

int statvfs(const char* path, struct statvfs* st) {
  return MayCall() ? ::statvfs(path, st) : -1;
}

int faccessat(int dir, const char* path, int mode, int flags) {
  return MayCall() ? ::faccessat(dir, path, mode, flags) : -1;
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  return MayCall() ? ::readlink(path, buffer, size) : -1;
}

int rename(const char* from, const char* to) {
  return MayCall() ? ::rename(from, to) : -1;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return MayCall() ? ::renameat(fromDir, from, toDir, to) : -1;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return MayCall() ? ::renameat2(fromDir, from, toDir, to, flags) : -1;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return MayCall() ? ::linkat(fromDir, from, toDir, to, flags) : -1;
}

int unlink(const char* path) {
  return MayCall() ? ::unlink(path) : -1;
}

int unlinkat(int dir, const char* path, int flags) {
  return MayCall() ? ::unlinkat(dir, path, flags) : -1;
}

int mkdirat(int dir, const char* path, mode_t mode) {
  return MayCall() ? ::mkdirat(dir, path, mode) : -1;
}

int chmod(const char* path, mode_t mode) {
  return MayCall() ? ::chmod(path, mode) : -1;
}

int fchmod(int fd, mode_t mode) {
  return MayCall() ? ::fchmod(fd, mode) : -1;
}

int fchown(int fd, uid_t owner, gid_t group) {
  return MayCall() ? ::fchown(fd, owner, group) : -1;
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  return MayCall() ? ::utimensat(dir, path, times, flags) : -1;
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  return MayCall() ? ::fgetxattr(fd, name, value, size) : -1;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return MayCall() ? ::fsetxattr(fd, name, value, size, flags) : -1;
}

ssize_t flistxattr(int fd, char* list, size_t size) {
  return MayCall() ? ::flistxattr(fd, list, size) : -1;
}

int fremovexattr(int fd, const char* name) {
  return MayCall() ? ::fremovexattr(fd, name) : -1;
}

DIR* opendir(const char* path) {
  return MayCall() ? ::opendir(path) : nullptr;
}

}  // namespace datamend::sys
