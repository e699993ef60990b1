/* The library as a C program sees it: loaded by path with dlopen, both
 * functions looked up by name, every text a length-prefixed string in a
 * buffer of exactly its size (so a read past it is caught by the
 * sanitizers), the result byte between two guard bytes.
 *
 * usage: c_caller_test WORK_FOLDER LIBRARY FIXTURE_TOOL
 *
 * This program must run from a private copy in WORK_FOLDER: the library
 * puts its backup copies into the folder of the calling executable
 * (WORK_FOLDER/Back/bak). Project files are made and described by
 * FIXTURE_TOOL (a separate program of ours), never by this one.
 * Exit status: 0 when every check passed. */
#define _GNU_SOURCE
/* The file operations below are defined here; a fortified header would
 * define some of them as well. */
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef void (*UpgradeFn)(const unsigned char*, const unsigned char*, const unsigned char*, unsigned char*);
typedef const char* (*LastErrorFn)(void);

struct Library {
  void* handle;
  UpgradeFn upgrade;
  LastErrorFn lastError;
};

enum { kPathMax = 4096, kDescribeMax = 1 << 16, kShortStringMax = 255 };
/* Values the library must never write: the result byte starts as the
 * latter, its neighbours hold the former. */
enum { kGuardByte = 0xA5, kUnwrittenResult = 0x5A };

/* "数据" in GBK: a file name beginning with it is refused. */
#define GBK_SHUJU "\xCA\xFD\xBE\xDD"
#define UTF8_SHUJU "\xE6\x95\xB0\xE6\x8D\xAE"
/* "工程" (a project) in GBK and in UTF-8. */
#define GBK_GONGCHENG "\xB9\xA4\xB3\xCC"
#define UTF8_GONGCHENG "\xE5\xB7\xA5\xE7\xA8\x8B"
/* "读文件错误 - " in GBK: a project file that cannot be read. */
#define GBK_READ_FILE_ERROR "\xB6\xC1\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3 - "

static const char* workFolder;
static const char* libraryPath;
static const char* fixtureTool;
static char filesFolder[kPathMax];
static int failures;

#define CHECK(cond, ...)                                                 \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                      \
      fputc('\n', stderr);                                               \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static void Fatal(const char* what) {
  fprintf(stderr, "c_caller_test: %s: %s\n", what, strerror(errno));
  exit(2);
}

/* ---- the library ---- */

static int LoadLibrary(struct Library* lib) {
  lib->handle = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 0;
  }
  /* The detour through a data pointer is how POSIX hands out functions. */
  void* upgrade = dlsym(lib->handle, "UpgradeFile16");
  void* lastError = dlsym(lib->handle, "UpgradeFile16LastError");
  if (upgrade == NULL || lastError == NULL) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    dlclose(lib->handle);
    return 0;
  }
  memcpy(&lib->upgrade, &upgrade, sizeof upgrade);
  memcpy(&lib->lastError, &lastError, sizeof lastError);
  return 1;
}

static struct Library theLibrary;

/* A length-prefixed string of `n` bytes in a buffer of exactly n + 1. */
static unsigned char* ShortString(const char* bytes, size_t n) {
  if (n > kShortStringMax) Fatal("text too long for a short string");
  unsigned char* s = malloc(n + 1);
  if (s == NULL) Fatal("malloc");
  s[0] = (unsigned char)n;
  memcpy(s + 1, bytes, n);
  return s;
}

/* Calls UpgradeFile16 with the three texts (NUL-free C strings except
 * `fileSpec`, which is `fileSpecLength` bytes) and answers the result byte. */
static int CallWith(const struct Library* lib, const char* newVersion, const char* oldVersion,
                    const char* fileSpec, size_t fileSpecLength) {
  unsigned char* a = ShortString(newVersion, strlen(newVersion));
  unsigned char* b = ShortString(oldVersion, strlen(oldVersion));
  unsigned char* c = ShortString(fileSpec, fileSpecLength);
  unsigned char result[3] = {kGuardByte, kUnwrittenResult, kGuardByte};
  lib->upgrade(a, b, c, &result[1]);
  CHECK((size_t)a[0] == strlen(newVersion) && memcmp(a + 1, newVersion, a[0]) == 0, "NewVersion was written");
  CHECK((size_t)b[0] == strlen(oldVersion) && memcmp(b + 1, oldVersion, b[0]) == 0, "OldVersion was written");
  CHECK((size_t)c[0] == fileSpecLength && memcmp(c + 1, fileSpec, fileSpecLength) == 0,
        "FileSpec was written");
  CHECK(result[0] == kGuardByte && result[2] == kGuardByte, "a byte beside the result was written");
  CHECK(result[1] == 0 || result[1] == 1, "result byte %d", result[1]);
  free(a);
  free(b);
  free(c);
  return result[1];
}

static int Call(const char* newVersion, const char* oldVersion, const char* fileSpec) {
  return CallWith(&theLibrary, newVersion, oldVersion, fileSpec, strlen(fileSpec));
}

static const char* LastError(void) {
  return theLibrary.lastError();
}

/* ---- files ---- */

static void PathIn(char* out, const char* folder, const char* name) {
  if (snprintf(out, kPathMax, "%s/%s", folder, name) >= kPathMax) Fatal("path too long");
}

static int Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

static int BackupExists(const char* baseName) {
  char path[kPathMax];
  char name[kPathMax];
  snprintf(name, sizeof name, "Back/bak/%s.bak", baseName);
  PathIn(path, workFolder, name);
  return Exists(path);
}

/* The whole file; *size gets its length. NULL when it cannot be read. */
static unsigned char* ReadAll(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t capacity = 1 << 16;
  unsigned char* data = malloc(capacity);
  *size = 0;
  size_t n;
  while (data != NULL && (n = fread(data + *size, 1, capacity - *size, f)) > 0) {
    *size += n;
    if (*size == capacity) data = realloc(data, capacity *= 2);
  }
  fclose(f);
  return data;
}

struct Snapshot {
  unsigned char* bytes;
  size_t size;
};

static struct Snapshot Take(const char* path) {
  struct Snapshot s;
  s.bytes = ReadAll(path, &s.size);
  if (s.bytes == NULL) Fatal(path);
  return s;
}

/* True when the file still holds exactly the snapshot's bytes; frees it. */
static int Unchanged(const char* path, struct Snapshot before) {
  size_t size;
  unsigned char* now = ReadAll(path, &size);
  const int same = now != NULL && size == before.size && memcmp(now, before.bytes, size) == 0;
  free(now);
  free(before.bytes);
  return same;
}

static int EntriesIn(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) Fatal(folder);
  int n = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(dir);
  return n;
}

static int CompareNames(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The names in `folder`, hidden ones included, sorted and each followed
 * by a blank, into `out`. */
static void Listing(const char* folder, char* out, size_t outSize) {
  enum { kMaxNames = 64 };
  char* names[kMaxNames];
  size_t n = 0;
  DIR* dir = opendir(folder);
  if (dir == NULL) Fatal(folder);
  struct dirent* e;
  while ((e = readdir(dir)) != NULL && n < kMaxNames) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names[n++] = strdup(e->d_name);
  }
  closedir(dir);
  qsort(names, n, sizeof names[0], CompareNames);
  out[0] = '\0';
  for (size_t i = 0; i < n; ++i) {
    snprintf(out + strlen(out), outSize - strlen(out), "%s ", names[i]);
    free(names[i]);
  }
}

/* The number of names in `folder` that begin with `prefix` (0 when there
 * is no such folder); the first of them, when `first` is not NULL, as a
 * path. */
static int EntriesBeginningWith(const char* folder, const char* prefix, char* first) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return 0;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (strncmp(e->d_name, prefix, strlen(prefix)) != 0) continue;
    if (n++ == 0 && first != NULL) PathIn(first, folder, e->d_name);
  }
  closedir(dir);
  return n;
}

/* Empties `folder`: its files, and its folders with the files in them. */
static void RemoveAllIn(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) Fatal(folder);
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char path[kPathMax];
    PathIn(path, folder, e->d_name);
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveAllIn(path);
      if (rmdir(path) != 0) Fatal(path);
    } else if (unlink(path) != 0) {
      Fatal(path);
    }
  }
  closedir(dir);
}

/* A new file at `to` with the bytes of `from`. */
static void CopyFile(const char* from, const char* to) {
  struct Snapshot s = Take(from);
  FILE* f = fopen(to, "wb");
  if (f == NULL || fwrite(s.bytes, 1, s.size, f) != s.size || fclose(f) != 0) Fatal(to);
  free(s.bytes);
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void SleepSeconds(double seconds) {
  struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* ---- the library's file operations, one at a time ----
 *
 * The functions below stand in front of the C library's: the program
 * exports them (file_operations.list), so the library it loads binds to
 * them. In a child that steps, each stops the child (SIGSTOP) before it
 * does anything, with what it is about to do in `stepNote`; the parent
 * looks at the files, then lets the child go on or kills it there. Every
 * call that makes, changes, moves or removes a file or a folder, forces
 * one to disk or locks it, is such a step. Elsewhere they only pass the
 * call on, flock and fstat after the rules of the file systems they play
 * (below). */

enum { kNoteMax = 512 };
static int stepping;
static char* stepNote; /* shared with the children: mapped before any fork */

/* In a caller that sweeps: how many of its file operations are still to
 * come before the one ahead of which a SIGALRM is raised (0: none). */
static int signalBeforeOperation;
static pid_t signallingCaller;

static void SignalBeforeThisOperation(void) {
  /* To the process: the caller's thread takes it (the library's own takes none). */
  if (signalBeforeOperation > 0 && getpid() == signallingCaller && --signalBeforeOperation == 0) {
    kill(getpid(), SIGALRM);
  }
}

/* A hold on one thread of the process rather than a stop of all of it:
 * once `holdArmed` is set, the first thread to come to a file operation
 * whose note begins with `holdAt` (the library's own thread, for an
 * upgrade) stops there, writes a byte to `held[1]` and waits for one on
 * `release[0]`. */
static atomic_int holdArmed;
static const char* holdAt;
static const char* holdAtEnd; /* when set, the note must end with it too */

static int EndsWith(const char* text, const char* end) {
  const size_t length = strlen(text), endLength = strlen(end);
  return length >= endLength && strcmp(text + length - endLength, end) == 0;
}
static int held[2], release[2];

static void Step(const char* what, const char* path) {
  if (!stepping && !atomic_load(&holdArmed)) return;
  char note[kNoteMax];
  /* Cut short when long: the note only tells the reader where it stopped. */
  if (snprintf(note, sizeof note, "%s %s", what, path) < 0) note[0] = '\0';
  if (!stepping) {
    if (strncmp(note, holdAt, strlen(holdAt)) != 0 || (holdAtEnd != NULL && !EndsWith(note, holdAtEnd)) ||
        !atomic_exchange(&holdArmed, 0))
      return;
    char byte = 'h';
    if (write(held[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) abort();
    return;
  }
  memcpy(stepNote, note, sizeof note);
  raise(SIGSTOP);
}

/* The path of what the descriptor `fd` is open on; empty when unknown. */
static void PathOfDescriptor(int fd, char path[kPathMax]) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, kPathMax - 1);
  path[n < 0 ? 0 : n] = '\0';
}

static void StepOnDescriptor(const char* what, int fd) {
  SignalBeforeThisOperation();
  if (!stepping && !atomic_load(&holdArmed)) return;
  char path[kPathMax];
  PathOfDescriptor(fd, path);
  Step(what, path);
}

/* A step on the name `path` in the folder open at `dir` (or, for a name
 * under /proc/self/fd/N/ or /proc/thread-self/fd/N/, in the folder open at
 * N), noted by the path that name leads to now, so that a note reads alike
 * whichever way the library names a file. */
static const char* const kProcDescriptors[] = {"/proc/self/fd/", "/proc/thread-self/fd/"};

/* The path that the name `path` in the folder open at `dir` leads to now. */
static void PathAt(int dir, const char* path, char full[2 * kPathMax]) {
  int throughProc = 0;
  for (size_t i = 0; i < sizeof kProcDescriptors / sizeof kProcDescriptors[0] && !throughProc; ++i) {
    if (strncmp(path, kProcDescriptors[i], strlen(kProcDescriptors[i])) != 0) continue;
    const char* number = path + strlen(kProcDescriptors[i]);
    dir = atoi(number);
    const char* slash = strchr(number, '/');
    path = slash == NULL ? "" : slash + 1;
    throughProc = 1;
  }
  if (!throughProc && (path[0] == '/' || dir == AT_FDCWD)) {
    snprintf(full, 2 * kPathMax, "%s", path);
    return;
  }
  char folder[kPathMax];
  PathOfDescriptor(dir, folder);
  snprintf(full, 2 * kPathMax, "%s%s%s", folder, path[0] == '\0' ? "" : "/", path);
}

static void StepAt(const char* what, int dir, const char* path) {
  SignalBeforeThisOperation();
  if (!stepping && !atomic_load(&holdArmed)) return;
  char full[2 * kPathMax];
  PathAt(dir, path, full);
  Step(what, full);
}

/* The C library's function of that name. */
static void* Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == NULL) {
    fprintf(stderr, "c_caller_test: no %s after this program\n", name);
    abort();
  }
  return f;
}

#define PASS_ON(name, ...)         \
  do {                             \
    static __typeof__(&name) next; \
    if (next == NULL) {            \
      void* f = Next(#name);       \
      memcpy(&next, &f, sizeof f); \
    }                              \
    return next(__VA_ARGS__);      \
  } while (0)

/* Whether an open with `flags` makes a file (O_TMPFILE holds O_DIRECTORY). */
static int Creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = Creates(flags) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  if (Creates(flags)) StepAt("open", AT_FDCWD, path);
  PASS_ON(open, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = Creates(flags) ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  if (Creates(flags)) StepAt("openat", dir, path);
  PASS_ON(openat, dir, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
  StepAt("mkdir", AT_FDCWD, path);
  PASS_ON(mkdir, path, mode);
}

/* Runs, when set, on the thread that made a folder, right after it was
 * made: the moment between making a folder and opening it. */
static void (*afterMkdirat)(int dir, const char* path);

int mkdirat(int dir, const char* path, mode_t mode) {
  StepAt("mkdirat", dir, path);
  static __typeof__(&mkdirat) next;
  if (next == NULL) {
    void* f = Next("mkdirat");
    memcpy(&next, &f, sizeof f);
  }
  const int rc = next(dir, path, mode);
  if (rc == 0 && afterMkdirat != NULL) afterMkdirat(dir, path);
  return rc;
}

int mkstemp(char* pattern) {
  StepAt("mkstemp", AT_FDCWD, pattern);
  PASS_ON(mkstemp, pattern);
}

int mkostemp(char* pattern, int flags) {
  StepAt("mkostemp", AT_FDCWD, pattern);
  PASS_ON(mkostemp, pattern, flags);
}

char* mkdtemp(char* pattern) {
  StepAt("mkdtemp", AT_FDCWD, pattern);
  PASS_ON(mkdtemp, pattern);
}

int rename(const char* from, const char* to) {
  StepAt("rename", AT_FDCWD, to);
  PASS_ON(rename, from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  StepAt("renameat", toDir, to);
  PASS_ON(renameat, fromDir, from, toDir, to);
}

/* When set, moving this path away fails as on a failing disk. */
static const char* renameFailsFrom;

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  StepAt("renameat2", toDir, to);
  if (renameFailsFrom != NULL) {
    char full[2 * kPathMax];
    PathAt(fromDir, from, full);
    if (strcmp(full, renameFailsFrom) == 0) {
      errno = EIO;
      return -1;
    }
  }
  PASS_ON(renameat2, fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  StepAt("link", AT_FDCWD, to);
  PASS_ON(link, from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  StepAt("linkat", toDir, to);
  PASS_ON(linkat, fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  StepAt("unlink", AT_FDCWD, path);
  PASS_ON(unlink, path);
}

/* When set, removing this path fails as on a failing disk. */
static const char* unlinkFailsFor;

int unlinkat(int dir, const char* path, int flags) {
  StepAt("unlinkat", dir, path);
  if (unlinkFailsFor != NULL) {
    char full[2 * kPathMax];
    PathAt(dir, path, full);
    if (strcmp(full, unlinkFailsFor) == 0) {
      errno = EIO;
      return -1;
    }
  }
  PASS_ON(unlinkat, dir, path, flags);
}

int rmdir(const char* path) {
  StepAt("rmdir", AT_FDCWD, path);
  PASS_ON(rmdir, path);
}

int fsync(int fd) {
  StepOnDescriptor("fsync", fd);
  PASS_ON(fsync, fd);
}

int fdatasync(int fd) {
  StepOnDescriptor("fdatasync", fd);
  PASS_ON(fdatasync, fd);
}

int syncfs(int fd) {
  StepOnDescriptor("syncfs", fd);
  PASS_ON(syncfs, fd);
}

int fchmod(int fd, mode_t mode) {
  StepOnDescriptor("fchmod", fd);
  PASS_ON(fchmod, fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  StepOnDescriptor("fchown", fd);
  PASS_ON(fchown, fd, owner, group);
}

int ftruncate(int fd, off_t length) {
  StepOnDescriptor("ftruncate", fd);
  PASS_ON(ftruncate, fd, length);
}

/* The lock rules of the file system the library sees. Every lock it takes
 * goes through flock below, which keeps the rules of a network file
 * system throughout, stricter than a local one's:
 *   - NFS carries an flock to the server as a byte-range lock, so an
 *     exclusive lock on a regular file needs a descriptor open for writing
 *     (EBADF otherwise);
 *   - a folder has no lock of the server's own: its flock stays on the
 *     machine that takes it. A process with `onAnotherMachine` set plays a
 *     second machine sharing the folders: its folder locks succeed and
 *     nobody else sees them, nor does it see anybody else's.
 * With `interruptLocks` set, every other flock fails with EINTR, as when a
 * signal arrives during the call. */
static int onAnotherMachine;
static int interruptLocks;

int flock(int fd, int operation) {
  StepOnDescriptor("flock", fd);
  static int interrupted;
  if (interruptLocks && (interrupted = !interrupted)) {
    errno = EINTR;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode) && onAnotherMachine) return 0;
    const int flags = fcntl(fd, F_GETFL);
    if (S_ISREG(st.st_mode) && (operation & LOCK_EX) != 0 && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  PASS_ON(flock, fd, operation);
}

/* Link counts as fuse-overlayfs reports them: an entry removed while it is
 * open keeps 1 (a file) or 2 (a folder), so a count of 0 never tells that
 * it went. */
int fstat(int fd, struct stat* st) {
  static __typeof__(&fstat) next;
  if (next == NULL) {
    void* f = Next("fstat");
    memcpy(&next, &f, sizeof f);
  }
  const int rc = next(fd, st);
  if (rc == 0 && st->st_nlink == 0) st->st_nlink = S_ISDIR(st->st_mode) ? 2 : 1;
  return rc;
}

/* The C library's time-zone conversions, put in front of its own: each
 * takes a lock that a child forked while another thread held it finds
 * held for ever, so an upgrade's thread must call none of them. Counted
 * while `countingTimeZoneCalls` is set. */
static atomic_int countingTimeZoneCalls, timeZoneCalls;

static void CountTimeZoneCall(void) {
  if (atomic_load(&countingTimeZoneCalls)) atomic_fetch_add(&timeZoneCalls, 1);
}

struct tm* localtime_r(const time_t* when, struct tm* out) {
  CountTimeZoneCall();
  PASS_ON(localtime_r, when, out);
}

struct tm* gmtime_r(const time_t* when, struct tm* out) {
  CountTimeZoneCall();
  PASS_ON(gmtime_r, when, out);
}

struct tm* localtime(const time_t* when) {
  CountTimeZoneCall();
  PASS_ON(localtime, when);
}

struct tm* gmtime(const time_t* when) {
  CountTimeZoneCall();
  PASS_ON(gmtime, when);
}

time_t mktime(struct tm* broken) {
  CountTimeZoneCall();
  PASS_ON(mktime, broken);
}

void tzset(void) {
  CountTimeZoneCall();
  static __typeof__(&tzset) next;
  if (next == NULL) {
    void* f = Next("tzset");
    memcpy(&next, &f, sizeof f);
  }
  next();
}

/* The caller that forks at its next getrandom, right after it (0: none):
 * the library draws the mark it keeps for its process with it, when the
 * process's first upgrade begins. The parent waits until the child has
 * ended. */
static pid_t forkAtNextRandom;

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  static __typeof__(&getrandom) next;
  if (next == NULL) {
    void* f = Next("getrandom");
    memcpy(&next, &f, sizeof f);
  }
  const ssize_t n = next(buffer, length, flags);
  if (forkAtNextRandom != 0 && getpid() == forkAtNextRandom) {
    forkAtNextRandom = 0;
    const pid_t child = fork();
    if (child > 0) (void)waitpid(child, NULL, 0);
  }
  return n;
}

/* Upgrades `path` from `oldVersion` in a child that stops before each file
 * operation; NextStep lets it run to the next. */
static pid_t StartSteppedUpgrade(const char* path, const char* oldVersion) {
  const pid_t pid = fork();
  if (pid < 0) Fatal("fork");
  if (pid == 0) {
    stepping = 1;
    _exit(Call("16.00", oldVersion, path) == 1 ? 0 : 1);
  }
  return pid;
}

/* Lets the stepping child `pid` go on (unless `first`) until it stops
 * before its next file operation: 1. When it ends instead: 0, and
 * *completed tells whether the upgrade completed. */
static int NextStep(pid_t pid, int first, int* completed) {
  if (!first) kill(pid, SIGCONT);
  int status;
  while (waitpid(pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) Fatal("waitpid");
  }
  if (WIFSTOPPED(status)) return 1;
  *completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return 0;
}

/* ---- the fixture tool ---- */

/* Runs the tool with `args` (NULL-terminated, after the program name);
 * its standard output goes into `out` (when not NULL). True on exit 0. */
static int RunTool(const char* const* args, char* out, size_t outSize) {
  const char* argv[8] = {fixtureTool};
  for (int i = 0; args[i] != NULL; ++i) argv[i + 1] = args[i];
  int fds[2];
  if (pipe(fds) != 0) Fatal("pipe");
  const pid_t pid = fork();
  if (pid < 0) Fatal("fork");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(fixtureTool, (char* const*)argv);
    _exit(127);
  }
  close(fds[1]);
  size_t used = 0;
  char sink[512];
  for (;;) {
    char* at = out != NULL && used + 1 < outSize ? out + used : sink;
    const size_t room = at == sink ? sizeof sink : outSize - 1 - used;
    const ssize_t n = read(fds[0], at, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (at != sink) used += (size_t)n;
  }
  close(fds[0]);
  if (out != NULL) out[used] = '\0';
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fatal("waitpid");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* A project file of every member the upgrade touches, in `folder`; with
 * `moreRows` (a decimal number, or NULL) its mst_FBFX4 gets that many more
 * rows. */
static void MakeProjectIn(char* path, const char* folder, const char* name, const char* version,
                          const char* moreRows) {
  PathIn(path, folder, name);
  const char* args[] = {"make", path, version, moreRows, NULL};
  if (!RunTool(args, NULL, 0)) {
    fprintf(stderr, "c_caller_test: could not make %s\n", path);
    exit(2);
  }
}

/* A project file of every member the upgrade touches, in the files folder. */
static void MakeProject(char* path, const char* name, const char* version) {
  MakeProjectIn(path, filesFolder, name, version, NULL);
}

/* True when the description of `path` has exactly `count` lines and line
 * i begins with lines[i]. */
static int DescriptionIs(const char* path, const char* const* lines, size_t count) {
  static char text[kDescribeMax];
  const char* args[] = {"describe", path, NULL};
  if (!RunTool(args, text, sizeof text)) return 0;
  const char* line = text;
  for (size_t i = 0; i < count; ++i) {
    const char* end = strchr(line, '\n');
    if (end == NULL || strncmp(line, lines[i], strlen(lines[i])) != 0) {
      fprintf(stderr, "description of %s, line %zu: expected \"%s...\", got:\n%s", path, i, lines[i], text);
      return 0;
    }
    line = end + 1;
  }
  if (*line != '\0') fprintf(stderr, "description of %s has more lines:\n%s", path, text);
  return *line == '\0';
}

/* ---- the cases ---- */

/* "10.00" runs every step: the ZJF, GLJHZ and GCKK conversions, the
 * renames of key "10", the profile, the backup copy and the conversion of
 * the .VOZ file into an enciphered .JGCX file. */
static void UpgradesFrom1000(void) {
  char voz[kPathMax], jgcx[kPathMax];
  MakeProject(voz, "p.VOZ", "10.00");
  PathIn(jgcx, filesFolder, "p.JGCX");

  CHECK(Call("16.00", "10.00", voz) == 1, "last error: %s", LastError());
  CHECK(strcmp(LastError(), "") == 0, "last error after a success: %s", LastError());
  CHECK(!Exists(voz), "%s is still there", voz);
  CHECK(BackupExists("p"), "no backup copy p.bak");

  const char* const expected[] = {
      "PROFILE.INI enciphered VERSION=16.00",
      "mst_FBFX4 enciphered fields=71 rows=3 first=1,2,3 ",
      "qst_FBFX4 enciphered fields=71 rows=2 first=1,2 ",
      "qst_TXB11 plain fields=2 rows=1 ",
      "stFLXX plain fields=2 rows=1 ",
      /* mtGCKK's structure and index, its rows in NodeType order */
      "stGCKK plain fields=9 rows=4 first=2,4,1,3 strings=MC:30,Content:120,YYH:10 "
      "indexes=mtGCKKIndexNodetype",
      "st_FLBL plain fields=2 rows=1 ",
      "st_GLJHZ plain fields=26 rows=3 first=C001,C002,C003 ",
      "st_GLJHZ_2 plain fields=37 rows=3 first=C001,C002,C003 ",
      "st_TXB11 plain fields=2 rows=1 ",
      /* yyfw widened from 60 to 80 */
      "st_ZJF4 plain fields=17 rows=2 first=1,2 strings=bl:12,bm:12,mc:60,yyfw:80,txh:12 indexes=",
  };
  CHECK(DescriptionIs(jgcx, expected, sizeof expected / sizeof expected[0]), "members of %s", jgcx);
}

/* An upgrade that packs members, stamped with the time, converts it to
 * local time by arithmetic: it calls none of the C library's time-zone
 * conversions. */
static void StampsItsMembersWithoutTheTimeZoneLock(void) {
  char voz[kPathMax];
  MakeProject(voz, "stamped.VOZ", "10.00");
  atomic_store(&timeZoneCalls, 0);
  atomic_store(&countingTimeZoneCalls, 1);
  const int upgraded = Call("16.00", "10.00", voz);
  atomic_store(&countingTimeZoneCalls, 0);
  CHECK(upgraded == 1, "last error: %s", LastError());
  CHECK(atomic_load(&timeZoneCalls) == 0, "the upgrade made %d time-zone conversions",
        atomic_load(&timeZoneCalls));
}

/* Every key from "14" on changes only VERSION, then backs up and converts. */
static void UpgradesFrom21(void) {
  char voz[kPathMax], jgcx[kPathMax];
  MakeProject(voz, "q.vOz", "21.00");
  PathIn(jgcx, filesFolder, "q.JGCX");

  CHECK(Call("22.00", "21.00", voz) == 1, "last error: %s", LastError());
  CHECK(BackupExists("q"), "no backup copy q.bak");
  const char* const expected[] = {
      "PROFILE.INI enciphered VERSION=22.00",
      "mst_FBFX4 enciphered ",
      "qst_FBFX4 enciphered ",
      "qst_TXB plain ",
      "stFLXX plain ",
      "stGCKK plain fields=9 rows=4 first=1,2,3,4 strings=MC:30,Content:120,YYH:10 indexes=stGCKKIndexIID,",
      "st_FLBL plain ",
      "st_GLJHZ plain ",
      "st_TXB plain ",
      "st_ZJF4 plain fields=17 rows=2 first=1,2 strings=bl:12,bm:12,mc:60,yyfw:60,",
  };
  CHECK(DescriptionIs(jgcx, expected, sizeof expected / sizeof expected[0]), "members of %s", jgcx);
}

/* Calls that must leave result 0, a reason, and the file as it was. */
static void RefusesWithoutTouchingTheFile(void) {
  static const struct {
    const char* oldVersion;
    const char* why;
  } cases[] = {
      {"09.50", "a key below 10"},          {"22.00", "a key above 21"},
      {"1", "a key of one character"},      {"", "no key"},
      {" 10.00", "a key not at the start"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char name[80], base[64], path[kPathMax];
    snprintf(base, sizeof base, "refused%zu", i);
    snprintf(name, sizeof name, "%s.VOZ", base);
    MakeProject(path, name, "10.00");
    struct Snapshot before = Take(path);
    CHECK(Call("16.00", cases[i].oldVersion, path) == 0, "%s", cases[i].why);
    CHECK(LastError()[0] != '\0', "%s: no reason given", cases[i].why);
    CHECK(Unchanged(path, before), "%s: the file changed", cases[i].why);
    CHECK(!BackupExists(base), "%s: a backup copy was made", cases[i].why);
  }
}

/* FileSpecs that name no file the upgrade may touch: result 0, a reason,
 * and nothing created in the folder. */
static void RefusesFileSpecs(void) {
  /* The file of the refused name exists, so only the name check stops it. */
  char refusedName[kPathMax], utf8Name[kPathMax];
  MakeProject(refusedName, "refusedname.VOZ", "10.00");
  PathIn(utf8Name, filesFolder, UTF8_SHUJU "p.VOZ");
  if (rename(refusedName, utf8Name) != 0) Fatal("rename");
  struct Snapshot before = Take(utf8Name);

  static const struct {
    const char* name; /* inside the files folder */
    size_t length;    /* of the whole name, NULs included */
    const char* why;
  } cases[] = {
      {"missing.VOZ", 11, "a file that does not exist"},
      {GBK_SHUJU "p.VOZ", 9, "a name beginning with 数据"},
      {"\xFFp.VOZ", 6, "a byte that begins no GBK character"},
      {"p\x81.VOZ", 6, "a lead byte without its trail byte"},
      {"p.VOZ\x81", 6, "a lead byte at the end"},
      {"p.VOZ\0.VOZ", 10, "a NUL inside the name"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char fileSpec[kPathMax];
    const size_t folderLength = strlen(filesFolder);
    memcpy(fileSpec, filesFolder, folderLength);
    fileSpec[folderLength] = '/';
    memcpy(fileSpec + folderLength + 1, cases[i].name, cases[i].length);
    const int entries = EntriesIn(filesFolder);
    CHECK(CallWith(&theLibrary, "22.00", "21.00", fileSpec, folderLength + 1 + cases[i].length) == 0, "%s",
          cases[i].why);
    CHECK(LastError()[0] != '\0', "%s: no reason given", cases[i].why);
    CHECK(EntriesIn(filesFolder) == entries, "%s: the folder changed", cases[i].why);
  }
  CHECK(Unchanged(utf8Name, before), "the file named 数据p.VOZ changed");
  CHECK(!BackupExists(UTF8_SHUJU "p"), "a backup copy of 数据p.VOZ was made");
}

/* A null among the arguments: result 0 where there is one, nothing done. */
static void RefusesNullPointers(void) {
  char path[kPathMax];
  MakeProject(path, "nulls.VOZ", "21.00");
  unsigned char* newVersion = ShortString("22.00", 5);
  unsigned char* oldVersion = ShortString("21.00", 5);
  unsigned char* fileSpec = ShortString(path, strlen(path));
  for (int which = 0; which < 4; ++which) {
    struct Snapshot before = Take(path);
    unsigned char result[3] = {kGuardByte, kUnwrittenResult, kGuardByte};
    theLibrary.upgrade(which == 0 ? NULL : newVersion, which == 1 ? NULL : oldVersion,
                       which == 2 ? NULL : fileSpec, which == 3 ? NULL : &result[1]);
    CHECK(result[1] == (which == 3 ? kUnwrittenResult : 0), "argument %d null: result %d", which + 1,
          result[1]);
    CHECK(result[0] == kGuardByte && result[2] == kGuardByte, "argument %d null: a guard byte changed",
          which + 1);
    CHECK(LastError()[0] != '\0', "argument %d null: no reason given", which + 1);
    CHECK(Unchanged(path, before), "argument %d null: the file changed", which + 1);
  }
  CHECK(!BackupExists("nulls"), "a call with a null argument made a backup copy");
  free(newVersion);
  free(oldVersion);
  free(fileSpec);
}

/* The longest FileSpec a length byte can carry, in a buffer that ends
 * right after it. */
static void TakesA255ByteFileSpec(void) {
  const size_t folderLength = strlen(filesFolder) + 1;
  const size_t suffixLength = strlen(".VOZ");
  if (folderLength + suffixLength + 1 > kShortStringMax) {
    fprintf(stderr, "c_caller_test: the work folder is too long for the 255-byte case; skipped\n");
    return;
  }
  char name[kShortStringMax + 1];
  const size_t baseLength = kShortStringMax - folderLength - suffixLength;
  memset(name, 'L', baseLength);
  memcpy(name + baseLength, ".VOZ", suffixLength + 1);
  char path[kPathMax];
  MakeProject(path, name, "21.00");
  CHECK(strlen(path) == kShortStringMax, "path of %zu bytes", strlen(path));
  CHECK(Call("22.00", "21.00", path) == 1, "last error: %s", LastError());
  char converted[kPathMax];
  memcpy(name + baseLength, ".JGCX", 6);
  PathIn(converted, filesFolder, name);
  CHECK(Exists(converted), "no converted file of the long name");
}

/* A file that is not a sound archive: result 0, the read error naming the
 * file, the file as it was. */
static void RefusesDamagedFiles(void) {
  static const struct {
    const char* name;
    long keep; /* bytes of the made file kept; -1: replaced by text */
    const char* why;
  } cases[] = {
      {"cut.VOZ", 2000, "an archive cut short"},
      {"text.VOZ", -1, "a text file"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char path[kPathMax];
    MakeProject(path, cases[i].name, "10.00");
    if (cases[i].keep >= 0) {
      if (truncate(path, cases[i].keep) != 0) Fatal("truncate");
    } else {
      FILE* f = fopen(path, "wb");
      if (f == NULL || fputs("[FILEINFO]\nVERSION=10.00\n", f) < 0 || fclose(f) != 0) Fatal(path);
    }
    struct Snapshot before = Take(path);
    CHECK(Call("16.00", "10.00", path) == 0, "%s", cases[i].why);
    char expected[kPathMax + sizeof GBK_READ_FILE_ERROR];
    snprintf(expected, sizeof expected, "%s%s", GBK_READ_FILE_ERROR, path);
    CHECK(strcmp(LastError(), expected) == 0, "%s: last error %s", cases[i].why, LastError());
    CHECK(Unchanged(path, before), "%s: the file changed", cases[i].why);
  }
}

/* The last error belongs to the thread that made the call. */
struct ThreadCall {
  char missing[kPathMax];
  int result;
  char lastErrorBefore[8];
  int lastErrorSet;
};

static void* CallOnThread(void* arg) {
  struct ThreadCall* call = arg;
  snprintf(call->lastErrorBefore, sizeof call->lastErrorBefore, "%s", LastError());
  call->result = Call("22.00", "21.00", call->missing);
  call->lastErrorSet = LastError()[0] != '\0';
  return NULL;
}

static void KeepsTheLastErrorPerThread(void) {
  char path[kPathMax];
  MakeProject(path, "thread.VOZ", "21.00");
  CHECK(Call("22.00", "21.00", path) == 1, "last error: %s", LastError());
  CHECK(LastError()[0] == '\0', "last error after a success: %s", LastError());

  struct ThreadCall call;
  PathIn(call.missing, filesFolder, "thread-missing.VOZ");
  pthread_t thread;
  if (pthread_create(&thread, NULL, CallOnThread, &call) != 0) Fatal("pthread_create");
  pthread_join(thread, NULL);
  CHECK(call.lastErrorBefore[0] == '\0', "a new thread starts with a last error: %s", call.lastErrorBefore);
  CHECK(call.result == 0 && call.lastErrorSet, "the failing thread kept no reason");
  CHECK(LastError()[0] == '\0', "another thread's failure reached this thread: %s", LastError());
}

/* The library waits this long for another holder of a project file
 * (datamend.h); a refusal may come this much later on a busy machine. */
enum { kLockWaitSeconds = 5 };
static const double kLateSeconds = 3.0;

struct TimedCall {
  char path[kPathMax];
  int result;
  char lastError[kPathMax + 64];
  double seconds;
  atomic_int done;
};

static void* TimedCallOnThread(void* arg) {
  struct TimedCall* call = arg;
  const double start = Now();
  call->result = Call("16.00", "14.00", call->path);
  call->seconds = Now() - start;
  snprintf(call->lastError, sizeof call->lastError, "%s", LastError());
  atomic_store(&call->done, 1);
  return NULL;
}

/* A child process that holds an flock on `path` until it is killed. */
static pid_t StartLockHolder(const char* path) {
  int ready[2];
  if (pipe(ready) != 0) Fatal("pipe");
  const pid_t pid = fork();
  if (pid < 0) Fatal("fork");
  if (pid == 0) {
    const int fd = open(path, O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  if (read(ready[0], &byte, 1) != 1) Fatal("the lock holder did not start");
  close(ready[0]);
  return pid;
}

static void StopChild(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
}

/* A project file that another holder keeps locked (another process, or the
 * caller itself through a descriptor of its own) is refused once the wait
 * limit has passed, and untouched; meanwhile a call on another file from
 * another thread is served. Once the holder lets go, the file upgrades. */
static void RefusesAFileInUseAfterTheWaitLimit(void) {
  static const struct {
    int byAnotherProcess;
    const char* name;
    const char* why;
  } cases[] = {
      {1, "inuse-process.JGCX", "another process holds the lock"},
      {0, "inuse-own.JGCX", "the caller holds the lock through a descriptor of its own"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    struct TimedCall call = {.done = 0};
    char other[kPathMax], otherName[64];
    MakeProject(call.path, cases[i].name, "14.00");
    snprintf(otherName, sizeof otherName, "beside-%zu.JGCX", i);
    MakeProject(other, otherName, "14.00");
    struct Snapshot before = Take(call.path);
    const int entries = EntriesIn(filesFolder);

    pid_t holder = -1;
    int ownLock = -1;
    if (cases[i].byAnotherProcess) {
      holder = StartLockHolder(call.path);
    } else {
      ownLock = open(call.path, O_RDWR);
      if (ownLock < 0 || flock(ownLock, LOCK_EX) != 0) Fatal(call.path);
    }
    pthread_t waiting;
    if (pthread_create(&waiting, NULL, TimedCallOnThread, &call) != 0) Fatal("pthread_create");
    SleepSeconds(0.5);
    CHECK(Call("16.00", "14.00", other) == 1, "%s: the call on another file: %s", cases[i].why, LastError());
    CHECK(!atomic_load(&call.done), "%s: the waiting call returned before the call on another file",
          cases[i].why);
    pthread_join(waiting, NULL);

    char expected[kPathMax + 64];
    snprintf(expected, sizeof expected, "project file is in use - %s", call.path);
    CHECK(call.result == 0, "%s: upgraded", cases[i].why);
    CHECK(strcmp(call.lastError, expected) == 0, "%s: last error %s", cases[i].why, call.lastError);
    CHECK(call.seconds >= kLockWaitSeconds && call.seconds < kLockWaitSeconds + kLateSeconds,
          "%s: refused after %.2f s", cases[i].why, call.seconds);
    CHECK(Unchanged(call.path, before), "%s: the file changed", cases[i].why);
    CHECK(EntriesIn(filesFolder) == entries, "%s: the folder changed", cases[i].why);

    if (holder > 0) StopChild(holder);
    if (ownLock >= 0) close(ownLock);
    CHECK(Call("16.00", "14.00", call.path) == 1, "%s: after the holder let go: %s", cases[i].why,
          LastError());
  }
}

/* Upgrades `path` from 10.00 in a child process, which ends with 0 when
 * the upgrade completed. */
static pid_t StartUpgrade(const char* path) {
  const pid_t pid = fork();
  if (pid < 0) Fatal("fork");
  if (pid == 0) _exit(Call("16.00", "10.00", path) == 1 ? 0 : 1);
  return pid;
}

static int Completed(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fatal("waitpid");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Where an upgrade is killed: once something of it is seen, or after a
 * share of a clean run's time. */
enum KillAt { kAtWorkingFolder, kAtSecondFileInIt, kAtBackupTemporary, kAtTime };

/* True when what `at` waits for is there: in `folder` the upgrade's
 * working folder, or a file beside the working copy in it (the archive
 * code writing), or in `backups` the backup's temporary file. */
static int Seen(enum KillAt at, const char* folder, const char* backups) {
  char working[kPathMax];
  switch (at) {
    case kAtWorkingFolder:
      return EntriesBeginningWith(folder, ".~upgrade-", NULL) > 0;
    case kAtSecondFileInIt:
      return EntriesBeginningWith(folder, ".~upgrade-", working) > 0 &&
             EntriesBeginningWith(working, "", NULL) > 1;
    case kAtBackupTemporary:
      return EntriesBeginningWith(backups, ".~", NULL) > 0;
    case kAtTime:
      break;
  }
  return 0;
}

/* Upgrades `path` in a child process and kills it at `at` (after
 * `seconds` for kAtTime). True when it was killed before it completed. */
static int KillUpgrade(const char* path, enum KillAt at, double seconds, const char* backups) {
  char folder[kPathMax];
  snprintf(folder, sizeof folder, "%.*s", (int)(strrchr(path, '/') - path), path);
  const pid_t pid = StartUpgrade(path);
  if (at == kAtTime) {
    SleepSeconds(seconds);
  } else {
    while (!Seen(at, folder, backups) && waitpid(pid, NULL, WNOHANG) == 0) SleepSeconds(0.0002);
  }
  const int running = waitpid(pid, NULL, WNOHANG) == 0;
  StopChild(pid);
  return running;
}

/* The rows that make an upgrade take long enough to be killed part-way. */
#define KILL_ROWS "30000"

/* An upgrade killed part-way leaves its working folder, the archive code's
 * temporary file and the backup's temporary file; the next upgrade of the
 * same file removes them, so the folders hold what one clean run leaves.
 * An upgrade of a sibling file in the same folder removes them as well,
 * but what a running upgrade has there is left alone. */
static void RemovesWhatAKilledUpgradeLeft(void) {
  static const struct {
    enum KillAt at;
    double share; /* of a clean run's time, for kAtTime */
    const char* what;
  } moments[] = {
      {kAtWorkingFolder, 0, "once the working folder is there"},
      {kAtSecondFileInIt, 0, "once the archive code writes beside the copy"},
      {kAtBackupTemporary, 0, "once the backup copy is being written"},
      {kAtTime, 0.25, "at a quarter of a clean run's time"},
      {kAtTime, 0.5, "at half of a clean run's time"},
      {kAtTime, 0.75, "at three quarters of a clean run's time"},
  };
  char folder[kPathMax], pristine[kPathMax], path[kPathMax], converted[kPathMax], sibling[kPathMax];
  char backups[kPathMax];
  PathIn(folder, filesFolder, "kills");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  PathIn(backups, workFolder, "Back/bak");
  MakeProjectIn(pristine, filesFolder, "killed-pristine.VOZ", "10.00", KILL_ROWS);
  PathIn(path, folder, "killed.VOZ");
  PathIn(converted, folder, "killed.JGCX");
  PathIn(sibling, folder, "sibling.VOZ");

  /* A clean run: how long it takes, and what it leaves. */
  CopyFile(pristine, path);
  const double start = Now();
  CHECK(Completed(StartUpgrade(path)), "the clean run");
  const double seconds = Now() - start;
  char clean[1024], now[1024];
  Listing(folder, clean, sizeof clean);
  CHECK(strcmp(clean, "killed.JGCX ") == 0, "a clean run leaves: %s", clean);

  for (size_t i = 0; i < sizeof moments / sizeof moments[0]; ++i) {
    RemoveAllIn(folder);
    CopyFile(pristine, path);
    const int killed = KillUpgrade(path, moments[i].at, seconds * moments[i].share, backups);
    /* A kill at a time may come after the upgrade completed, or after all
     * but the removal of the old name (the two cannot be one step). */
    if (moments[i].at == kAtTime && (!killed || !Exists(path) || Exists(converted))) continue;
    CHECK(killed && EntriesIn(folder) > 1, "%s: nothing was left behind", moments[i].what);
    CHECK(Call("16.00", "10.00", path) == 1, "%s: %s", moments[i].what, LastError());
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, clean) == 0, "%s: the folder holds %s", moments[i].what, now);
    CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0, "%s: a temporary file in Back/bak",
          moments[i].what);
  }

  RemoveAllIn(folder);
  CopyFile(pristine, path);
  CHECK(KillUpgrade(path, kAtSecondFileInIt, 0, backups), "the upgrade to be killed completed");
  char left[kPathMax] = "";
  CHECK(EntriesBeginningWith(folder, ".~upgrade-", left) == 1, "the killed upgrade left no working folder");
  /* The sibling's upgrade, held while both its working folder and its
   * backup's scratch file are there and locked. */
  CopyFile(pristine, sibling);
  const pid_t running = StartSteppedUpgrade(sibling, "10.00");
  int completed = 0, stopped = 1;
  char working[kPathMax] = "", scratch[kPathMax] = "";
  for (int first = 1; (stopped = NextStep(running, first, &completed)) != 0; first = 0) {
    if (EntriesBeginningWith(backups, ".~", scratch) == 1 && !Exists(left) &&
        EntriesBeginningWith(folder, ".~upgrade-", working) == 1 && strncmp(stepNote, "flock ", 6) != 0) {
      break;
    }
  }
  CHECK(stopped, "the sibling's upgrade ended before it was seen with its working folder and backup");
  CHECK(!Exists(left), "the sibling's upgrade kept what a killed upgrade of another file left");
  CHECK(Call("16.00", "10.00", path) == 1, "beside a running upgrade: %s", LastError());
  CHECK(Exists(working) && Exists(scratch), "an upgrade removed what a running one had beside it");
  while (stopped && (stopped = NextStep(running, 0, &completed)) != 0) {
  }
  CHECK(completed, "the sibling's upgrade failed");
  Listing(folder, now, sizeof now);
  CHECK(strcmp(now, "killed.JGCX sibling.JGCX ") == 0, "beside a running upgrade, the folder holds: %s", now);
  CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0,
        "beside a running upgrade: a temporary file in Back/bak");
}

/* True when every scratch file of a pending backup copy in `backups` is
 * the caller's and private (mode 0600): whoever takes one for a leftover
 * must be able to open it for its lock, whatever mode the copy gets once
 * it is in place. */
static int ScratchFilesArePrivate(const char* backups) {
  DIR* dir = opendir(backups);
  if (dir == NULL) return 1;
  int private = 1;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strncmp(e->d_name, ".~backup-", 9) != 0) continue;
    char path[kPathMax];
    struct stat st;
    PathIn(path, backups, e->d_name);
    if (lstat(path, &st) == 0 && (st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)) private = 0;
  }
  closedir(dir);
  return private;
}

/* Gives the file at `path` the owner (and a group of the same number) and
 * mode of a case; an owner of 0 leaves the file as it was made. */
static void GiveOwnership(const char* path, uid_t owner, mode_t mode) {
  if (owner == 0) return;
  if (chown(path, owner, (gid_t)owner) != 0 || chmod(path, mode) != 0) Fatal(path);
}

/* What an upgrade that is killed before one of its file operations left
 * (the files it makes beside the project file and in Back/bak, the
 * archive's rewrites, the moves, the removals), two more upgrades of the
 * project (of the file, or of the converted file that took its place)
 * leave as one clean run does. Except for a kill between the move of a
 * converted file to its new name and the removal of its old name: both
 * stay, and the next call converts the old one again, to the next free
 * name. A file of another user (for a caller that is root) keeps its
 * owner and a mode that lets only its group in, and what was left of its
 * upgrades goes all the same. */
static void LeavesWhatACleanRunLeavesAfterAKillAtAnyFileOperation(void) {
  enum { kNobody = 65534 };
  static const struct {
    const char* name;
    const char* oldVersion; /* of the upgrade that is killed */
    const char* converted;
    const char* bothNamesLeave; /* what both names left lead to */
    uid_t owner;                /* 0: the caller's, as made */
    mode_t mode;
  } cases[] = {
      {"swept.VOZ", "10.00", "swept.JGCX", "swept.JGCX swept1.JGCX ", 0, 0},
      {"swept.JGCX", "14.00", "swept.JGCX", "", 0, 0},
      {"owned.JGCX", "14.00", "owned.JGCX", "", kNobody, 0060},
  };
  char folder[kPathMax], backups[kPathMax];
  PathIn(folder, filesFolder, "sweep");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  PathIn(backups, workFolder, "Back/bak");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].owner != 0 && geteuid() != 0) {
      fprintf(stderr, "c_caller_test: %s needs root to make files of another user; skipped\n", cases[i].name);
      continue;
    }
    char pristine[kPathMax], path[kPathMax], converted[kPathMax], move[kPathMax + 16];
    char pristineName[64];
    snprintf(pristineName, sizeof pristineName, "sweep-pristine-%s", cases[i].name);
    MakeProjectIn(pristine, filesFolder, pristineName, cases[i].oldVersion, NULL);
    PathIn(path, folder, cases[i].name);
    PathIn(converted, folder, cases[i].converted);
    /* The operation that puts the upgraded file in the project's place. */
    snprintf(move, sizeof move, "%s %s", strcmp(path, converted) == 0 ? "renameat" : "renameat2", converted);

    char clean[1024], cleanBackups[1024];
    RemoveAllIn(folder);
    RemoveAllIn(backups);
    CopyFile(pristine, path);
    GiveOwnership(path, cases[i].owner, cases[i].mode);
    CHECK(Call("16.00", cases[i].oldVersion, path) == 1, "%s: the clean run: %s", cases[i].name, LastError());
    Listing(folder, clean, sizeof clean);
    Listing(backups, cleanBackups, sizeof cleanBackups);

    int moveStep = 0, leftAfterTheMove = 0;
    for (int n = 1;; ++n) {
      RemoveAllIn(folder);
      RemoveAllIn(backups);
      CopyFile(pristine, path);
      GiveOwnership(path, cases[i].owner, cases[i].mode);
      const pid_t pid = StartSteppedUpgrade(path, cases[i].oldVersion);
      int completed = 0, stopped = 1;
      for (int k = 1; k <= n && (stopped = NextStep(pid, k == 1, &completed)) != 0; ++k) {
      }
      if (!stopped) {
        /* Fewer operations than n: every one has had its kill. */
        CHECK(completed, "%s: the upgrade stepped through failed", cases[i].name);
        break;
      }
      char before[kNoteMax];
      snprintf(before, sizeof before, "%s", stepNote);
      StopChild(pid);
      if (strcmp(before, move) == 0) moveStep = n;
      char left[1024], leftBackups[1024];
      Listing(folder, left, sizeof left);
      Listing(backups, leftBackups, sizeof leftBackups);
      CHECK(ScratchFilesArePrivate(backups),
            "%s, killed before %s: a backup's scratch file is not private: %s", cases[i].name, before,
            leftBackups);
      const int bothNames = strcmp(path, converted) != 0 && Exists(path) && Exists(converted);
      if (moveStep != 0 && n > moveStep &&
          (EntriesBeginningWith(folder, ".~", NULL) > 0 || EntriesBeginningWith(backups, ".~", NULL) > 0)) {
        ++leftAfterTheMove;
      }

      /* The killed upgrade may have recorded 16.00: an upgrade from an
       * earlier key would be refused. */
      for (int round = 0; round < 2; ++round) {
        const char* name = Exists(path) ? path : converted;
        CHECK(Call("16.00", "16.00", name) == 1, "%s, killed before %s: upgrade %d of %s: %s", cases[i].name,
              before, round + 1, name, LastError());
      }
      struct stat st;
      CHECK(cases[i].owner == 0 ||
                (stat(converted, &st) == 0 && st.st_uid == cases[i].owner &&
                 st.st_gid == (gid_t)cases[i].owner && (st.st_mode & 07777) == cases[i].mode),
            "%s, killed before %s: the file lost its owner, group or mode", cases[i].name, before);
      char now[1024], nowBackups[1024];
      Listing(folder, now, sizeof now);
      Listing(backups, nowBackups, sizeof nowBackups);
      const char* expected = bothNames ? cases[i].bothNamesLeave : clean;
      CHECK(strcmp(now, expected) == 0 && strcmp(nowBackups, cleanBackups) == 0,
            "%s, killed before step %d (%s), which left [%s] and in Back/bak [%s]: the folder holds [%s] "
            "(expected [%s]), Back/bak [%s] (expected [%s])",
            cases[i].name, n, before, left, leftBackups, now, expected, nowBackups, cleanBackups);
    }
    CHECK(moveStep > 0, "%s: the upgrade was never seen putting its file in place (%s)", cases[i].name, move);
    CHECK(leftAfterTheMove > 0, "%s: no kill after the move left anything to remove", cases[i].name);
  }
  RemoveAllIn(folder);
  RemoveAllIn(backups);
}

/* Another upgrade may take a new scratch entry (a working folder beside the
 * file, a backup's scratch file in Back/bak) for a leftover in the moment
 * between its making and its lock, and remove it; the upgrade that made it
 * makes another and completes, its backup copy that of its upgraded file.
 * It tells that the entry went by what now stands at its name, not by a
 * link count (fstat above reports them as fuse-overlayfs does). */
static void AScratchEntryTakenBeforeItsLockIsMadeAgain(void) {
  static const struct {
    const char* what;
    const char* inFolder; /* a part of the path that the lock's note holds */
    int inBackups;        /* the entry lies in Back/bak */
  } cases[] = {
      {"a working folder", "/.~upgrade-", 0},
      {"a backup's scratch file", "/Back/bak/.~backup-", 1},
  };
  char folder[kPathMax], backups[kPathMax], backup[kPathMax];
  PathIn(folder, filesFolder, "before-lock");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  PathIn(backups, workFolder, "Back/bak");
  PathIn(backup, backups, "first.bak");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char path[kPathMax], sibling[kPathMax], made[kPathMax] = "", now[1024];
    RemoveAllIn(folder);
    MakeProjectIn(path, folder, "first.JGCX", "14.00", NULL);
    MakeProjectIn(sibling, folder, "second.JGCX", "14.00", NULL);
    /* A copy of an earlier upgrade, which the one below must replace. */
    FILE* older = fopen(backup, "wb");
    if (older == NULL || fputs("an older copy", older) < 0 || fclose(older) != 0) Fatal(backup);

    const pid_t pid = StartSteppedUpgrade(path, "14.00");
    int completed = 0, stopped = NextStep(pid, 1, &completed);
    while (stopped && !(strncmp(stepNote, "flock ", 6) == 0 && strstr(stepNote, cases[i].inFolder) != NULL)) {
      stopped = NextStep(pid, 0, &completed);
    }
    CHECK(stopped, "%s: the upgrade was never seen locking it", cases[i].what);
    const char* prefix = cases[i].inBackups ? ".~backup-" : ".~upgrade-";
    CHECK(EntriesBeginningWith(cases[i].inBackups ? backups : folder, prefix, made) == 1,
          "%s: none before its lock", cases[i].what);
    CHECK(Call("16.00", "14.00", sibling) == 1, "%s: the sibling's upgrade: %s", cases[i].what, LastError());
    CHECK(!Exists(made), "%s: the sibling's upgrade kept one whose lock nobody held", cases[i].what);
    while (stopped) stopped = NextStep(pid, 0, &completed);
    CHECK(completed, "%s: the upgrade whose entry was taken failed", cases[i].what);
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, "first.JGCX second.JGCX ") == 0, "%s: the folder holds: %s", cases[i].what, now);
    CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0, "%s: a scratch file in Back/bak", cases[i].what);
    CHECK(Unchanged(backup, Take(path)), "%s: the backup copy is not that of the upgraded file",
          cases[i].what);
  }
}

/* True when the profile of `path` records `version` (the first line of its
 * description). */
static int VersionIs(const char* path, const char* version) {
  static char text[kDescribeMax];
  const char* args[] = {"describe", path, NULL};
  if (!RunTool(args, text, sizeof text)) return 0;
  char* end = strchr(text, '\n');
  if (end == NULL || strncmp(text, "PROFILE.INI ", 12) != 0) return 0;
  *end = '\0';
  char expected[64];
  snprintf(expected, sizeof expected, " VERSION=%s", version);
  return strlen(text) >= strlen(expected) && strcmp(text + strlen(text) - strlen(expected), expected) == 0;
}

/* ---- another user who may write a folder the upgrade works in ----
 *
 * Between any two of the upgrade's file operations, from a chosen one on,
 * "another user" (this process, playing one) changes what a name leads
 * to: the working folder beside the project file is moved aside and a link
 * to a folder of the attacker's (holding a project file of its own) put
 * at its name, later pointed at a private folder of the caller's; or the
 * program's "Back" folder is swapped with a link to such a folder
 * (RENAME_EXCHANGE). The upgrade works on through what it opened: it
 * completes, upgrades the project file and nothing else, and leaves the
 * attacker's and the private folder as they were. */
enum Swap { kSwapWorkingFolder, kSwapBackFolder };
/* More steps than an upgrade that completes takes: one that made many
 * working folders, each moved away. */
enum { kMakeAttemptsSeen = 40 };

/* Makes the next move of `swap`: true when it found something to move.
 * Every working folder in `folder` is moved aside, a link put at its name;
 * every such link is pointed elsewhere. */
static int SwapNames(enum Swap swap, const char* folder, const char* decoys, const char* secrets, int round) {
  if (swap == kSwapBackFolder) {
    char back[kPathMax], link[kPathMax];
    PathIn(back, workFolder, "Back");
    PathIn(link, workFolder, "Back-link");
    return renameat2(AT_FDCWD, back, AT_FDCWD, link, RENAME_EXCHANGE) == 0;
  }
  DIR* dir = opendir(folder);
  if (dir == NULL) Fatal(folder);
  int moved = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strncmp(e->d_name, ".~upgrade-", 10) != 0) continue;
    char working[kPathMax], aside[kPathMax];
    PathIn(working, folder, e->d_name);
    struct stat st;
    if (lstat(working, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      snprintf(aside, sizeof aside, "%s/aside-%d-%s", folder, round, e->d_name);
      if (rename(working, aside) != 0) Fatal(working);
    } else if (unlink(working) != 0) {
      Fatal(working);
    }
    if (symlink(round % 2 == 0 ? decoys : secrets, working) != 0) Fatal(working);
    moved = 1;
  }
  closedir(dir);
  return moved;
}

static void NamesSwappedBetweenStepsLeadTheUpgradeNowhereElse(void) {
  static const struct {
    enum Swap swap;
    const char* what;
  } cases[] = {
      {kSwapWorkingFolder, "the working folder moved and a link put at its name"},
      {kSwapBackFolder, "Back swapped with a link"},
  };
  char folder[kPathMax], decoys[kPathMax], secrets[kPathMax], pristine[kPathMax], path[kPathMax];
  char decoy[kPathMax], secret[kPathMax], backups[kPathMax], back[kPathMax], link[kPathMax];
  char secretBak[kPathMax], leftover[kPathMax], kept[kPathMax];
  PathIn(folder, filesFolder, "swapped");
  PathIn(decoys, filesFolder, "decoys");
  PathIn(secrets, filesFolder, "secrets");
  if (mkdir(folder, 0755) != 0 || mkdir(decoys, 0755) != 0 || mkdir(secrets, 0700) != 0) Fatal(folder);
  MakeProjectIn(pristine, filesFolder, "swapped-pristine.JGCX", "14.00", NULL);
  MakeProjectIn(decoy, decoys, "p.JGCX", "14.00", NULL);
  MakeProjectIn(secret, secrets, "p.JGCX", "15.00", NULL);
  if (chmod(secret, 0600) != 0) Fatal(secret);
  /* A private folder that Back's link leads to: a backup of its own and a
   * scratch file whose lock nobody holds, which looks like a leftover. */
  PathIn(secretBak, secrets, "bak");
  PathIn(kept, secretBak, "p.bak");
  PathIn(leftover, secretBak, ".~backup-AAAAAA");
  if (mkdir(secretBak, 0700) != 0) Fatal(secretBak);
  CopyFile(secret, kept);
  CopyFile(secret, leftover);
  if (chmod(leftover, 0600) != 0) Fatal(leftover);
  PathIn(backups, workFolder, "Back/bak");
  PathIn(back, workFolder, "Back");
  PathIn(link, workFolder, "Back-link");
  PathIn(path, folder, "p.JGCX");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].swap == kSwapBackFolder && symlink(secrets, link) != 0) Fatal(link);
    for (int n = 1;; ++n) {
      RemoveAllIn(folder);
      CopyFile(pristine, path);
      if (chmod(path, 0640) != 0) Fatal(path);
      struct Snapshot decoyBefore = Take(decoy), secretBefore = Take(secret);
      struct Snapshot keptBefore = Take(kept), leftoverBefore = Take(leftover);
      const pid_t pid = StartSteppedUpgrade(path, "14.00");
      int completed = 0, stopped = 1, k = 1, moves = 0;
      for (; (stopped = NextStep(pid, k == 1, &completed)) != 0; ++k) {
        if (k >= n) moves += SwapNames(cases[i].swap, folder, decoys, secrets, moves);
      }
      /* Back as it was: a folder, and the link beside it. */
      struct stat st;
      if (cases[i].swap == kSwapBackFolder && lstat(back, &st) == 0 && S_ISLNK(st.st_mode)) {
        SwapNames(kSwapBackFolder, folder, decoys, secrets, 0);
      }
      char now[1024];
      /* A folder moved away as soon as it is made, each time, keeps the
       * upgrade from having one: it fails then, and touches nothing. */
      CHECK(completed || (k > kMakeAttemptsSeen && Unchanged(path, Take(pristine))),
            "%s from step %d: the upgrade failed (%s)", cases[i].what, n, stepNote);
      CHECK(!completed || (VersionIs(path, "16.00") && stat(path, &st) == 0 && (st.st_mode & 07777) == 0640),
            "%s from step %d: the project file was not upgraded in place", cases[i].what, n);
      CHECK(Unchanged(decoy, decoyBefore) && Unchanged(secret, secretBefore) && Unchanged(kept, keptBefore) &&
                Unchanged(leftover, leftoverBefore),
            "%s from step %d: a file the names led to changed", cases[i].what, n);
      Listing(decoys, now, sizeof now);
      CHECK(strcmp(now, "p.JGCX ") == 0, "%s from step %d: the attacker's folder holds %s", cases[i].what, n,
            now);
      Listing(secrets, now, sizeof now);
      CHECK(strcmp(now, "bak p.JGCX ") == 0, "%s from step %d: the private folder holds %s", cases[i].what, n,
            now);
      Listing(secretBak, now, sizeof now);
      CHECK(strcmp(now, ".~backup-AAAAAA p.bak ") == 0, "%s from step %d: the private bak holds %s",
            cases[i].what, n, now);
      CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0, "%s from step %d: a scratch file in Back/bak",
            cases[i].what, n);
      if (k <= n) break; /* every step has had its moves */
    }
    if (cases[i].swap == kSwapBackFolder && unlink(link) != 0) Fatal(link);
  }
}

/* A folder of the caller's that others may write (a drafts folder in a
 * team's folder, 2770), which a teammate swaps in at the working folder's
 * name right after the upgrade made it: the upgrade never works in it,
 * where the teammate could reach the copy, but makes another working
 * folder and completes; the caller's folder stays as it was. */
static char swappedIn[kPathMax];

static void SwapInTheCallersOwnFolder(int dir, const char* path) {
  if (strncmp(path, ".~upgrade-", 10) != 0) return;
  afterMkdirat = NULL; /* once */
  if (renameat2(dir, path, AT_FDCWD, swappedIn, RENAME_EXCHANGE) != 0) Fatal(swappedIn);
}

static void AFolderOthersMayWriteIsNeverTheWorkingFolder(void) {
  char team[kPathMax], path[kPathMax], now[1024];
  PathIn(team, filesFolder, "team");
  PathIn(swappedIn, team, "drafts");
  if (mkdir(team, 0770) != 0 || mkdir(swappedIn, 0700) != 0 || chmod(swappedIn, 02770) != 0) Fatal(team);
  MakeProjectIn(path, team, "p.JGCX", "14.00", NULL);
  afterMkdirat = SwapInTheCallersOwnFolder;
  const int result = Call("16.00", "14.00", path);
  const int swapped = afterMkdirat == NULL;
  afterMkdirat = NULL;
  CHECK(swapped, "the working folder was never made");
  CHECK(result == 1 && VersionIs(path, "16.00"), "the upgrade: %s", LastError());
  /* The caller's folder stands at the working folder's first name. */
  char theirs[kPathMax] = "";
  struct stat st;
  CHECK(EntriesBeginningWith(team, ".~upgrade-", theirs) == 1 && lstat(theirs, &st) == 0 &&
            S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 02770 && EntriesIn(theirs) == 0,
        "the caller's folder was worked in, removed or changed");
  Listing(team, now, sizeof now);
  CHECK(strstr(now, "drafts ") != NULL && strstr(now, "p.JGCX ") != NULL, "the team's folder holds: %s", now);
}

/* Under NFS's lock rule (flock above) a file that keeps its name and one
 * that is converted are upgraded from 10 to 16 and then to 21, and what
 * upgrades killed before their locks left (a working folder beside the
 * files, a backup's scratch file) goes; also when lock calls are
 * interrupted by signals. */
static void UpgradesUnderTheLockRulesOfANetworkShare(void) {
  static const struct {
    const char* what;
    int interrupt;
  } cases[] = {
      {"locks on a network share", 0},
      {"locks interrupted by signals", 1},
  };
  char folder[kPathMax], backups[kPathMax];
  PathIn(folder, filesFolder, "share");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  PathIn(backups, workFolder, "Back/bak");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char kept[kPathMax], moved[kPathMax], converted[kPathMax], leftFolder[kPathMax], leftCopy[kPathMax];
    char leftLock[kPathMax], leftScratch[kPathMax], now[1024];
    RemoveAllIn(folder);
    MakeProjectIn(kept, folder, "kept.JGCX", "10.00", NULL);
    MakeProjectIn(moved, folder, "moved.VOZ", "10.00", NULL);
    PathIn(converted, folder, "moved.JGCX");
    PathIn(leftFolder, folder, ".~upgrade-killed");
    if (mkdir(leftFolder, 0700) != 0) Fatal(leftFolder);
    PathIn(leftCopy, leftFolder, "kept.JGCX");
    CopyFile(kept, leftCopy);
    /* Its lock file, under the name the folder was made with, which
     * claims the copy as its upgrade's. */
    PathIn(leftLock, leftFolder, ".~upgrade-killed");
    FILE* lockFile = fopen(leftLock, "wb");
    if (lockFile == NULL || fputs("kept.JGCX", lockFile) < 0 || fclose(lockFile) != 0 ||
        chmod(leftLock, 0600) != 0)
      Fatal(leftLock);
    PathIn(leftScratch, backups, ".~backup-killed");
    CopyFile(kept, leftScratch);
    if (chmod(leftScratch, 0600) != 0) Fatal(leftScratch);

    interruptLocks = cases[i].interrupt;
    const int keptTo16 = Call("16.00", "10.00", kept);
    CHECK(keptTo16 == 1, "%s: kept.JGCX from 10 to 16: %s", cases[i].what, LastError());
    const int keptTo21 = Call("21.00", "16.00", kept);
    CHECK(keptTo21 == 1, "%s: kept.JGCX from 16 to 21: %s", cases[i].what, LastError());
    const int movedTo16 = Call("16.00", "10.00", moved);
    CHECK(movedTo16 == 1, "%s: moved.VOZ from 10 to 16: %s", cases[i].what, LastError());
    const int movedTo21 = Call("21.00", "16.00", converted);
    CHECK(movedTo21 == 1, "%s: moved.JGCX from 16 to 21: %s", cases[i].what, LastError());
    interruptLocks = 0;

    CHECK(VersionIs(kept, "21.00"), "%s: kept.JGCX is not at 21.00", cases[i].what);
    CHECK(VersionIs(converted, "21.00"), "%s: moved.JGCX is not at 21.00", cases[i].what);
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, "kept.JGCX moved.JGCX ") == 0, "%s: the folder holds: %s", cases[i].what, now);
    CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0, "%s: a scratch file in Back/bak", cases[i].what);
  }
}

/* On a share a folder's lock is seen only on the machine that takes it,
 * a regular file's by every machine. An upgrade held where it puts its
 * file in place keeps its working folder while an upgrade of a sibling
 * file on another machine runs beside it, and then completes; either way
 * round. */
static void AnUpgradeOnAnotherMachineLeavesARunningUpgradesWorkingFolder(void) {
  static const struct {
    const char* what;
    int heldOnAnother; /* the held upgrade runs on the other machine, else the sibling's */
  } cases[] = {
      {"the held upgrade on another machine", 1},
      {"the sibling's upgrade on another machine", 0},
  };
  char folder[kPathMax];
  PathIn(folder, filesFolder, "machines");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char path[kPathMax], sibling[kPathMax], place[kPathMax + 16], working[kPathMax] = "", now[1024];
    RemoveAllIn(folder);
    MakeProjectIn(path, folder, "held.JGCX", "14.00", NULL);
    MakeProjectIn(sibling, folder, "beside.JGCX", "14.00", NULL);
    snprintf(place, sizeof place, "renameat %s", path);

    onAnotherMachine = cases[i].heldOnAnother;
    const pid_t pid = StartSteppedUpgrade(path, "14.00");
    onAnotherMachine = 0;
    int completed = 0, stopped = NextStep(pid, 1, &completed);
    while (stopped && strcmp(stepNote, place) != 0) stopped = NextStep(pid, 0, &completed);
    CHECK(stopped, "%s: the upgrade was never seen putting its file in place", cases[i].what);
    CHECK(EntriesBeginningWith(folder, ".~upgrade-", working) == 1, "%s: no working folder", cases[i].what);

    const pid_t other = fork();
    if (other < 0) Fatal("fork");
    if (other == 0) {
      onAnotherMachine = !cases[i].heldOnAnother;
      _exit(Call("16.00", "14.00", sibling) == 1 ? 0 : 1);
    }
    CHECK(Completed(other), "%s: the sibling's upgrade failed", cases[i].what);
    CHECK(Exists(working), "%s: the sibling's upgrade removed a running upgrade's working folder",
          cases[i].what);
    while (stopped) stopped = NextStep(pid, 0, &completed);
    CHECK(completed, "%s: the held upgrade failed", cases[i].what);
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, "beside.JGCX held.JGCX ") == 0, "%s: the folder holds: %s", cases[i].what, now);
  }
}

/* How long a child's own upgrade may take before it counts as hung: far
 * more than an upgrade of a small file and the lock wait together. */
static const double kChildUpgradeSeconds = 20.0;

static void* UpgradeHeldOnThisThread(void* path) {
  atomic_store(&holdArmed, 1);
  return (void*)(intptr_t)Call("16.00", "14.00", path);
}

/* Starts a caller process that upgrades `path` on a thread of its own,
 * held before it puts its file in place, and there forks a child without
 * exec: one that sleeps until it is killed or, with `other`, one that
 * upgrades that file and ends with 0 when that completed. The caller
 * writes the child's id to `report`; then it waits to be killed
 * (`killed`), or lets its upgrade go on and ends with 0 when it completed. */
static pid_t StartForkingCaller(const char* path, const char* other, int killed, int report) {
  const pid_t caller = fork();
  if (caller < 0) Fatal("fork");
  if (caller != 0) return caller;
  char place[kPathMax + 16];
  snprintf(place, sizeof place, "renameat %s", path);
  holdAt = place;
  pthread_t thread;
  char byte;
  if (pipe(held) != 0 || pipe(release) != 0 ||
      pthread_create(&thread, NULL, UpgradeHeldOnThisThread, (void*)path) != 0 ||
      read(held[0], &byte, 1) != 1) {
    _exit(2);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (other == NULL) {
      for (;;) pause();
    }
    _exit(Call("16.00", "14.00", other) == 1 ? 0 : 1);
  }
  if (child < 0 || write(report, &child, sizeof child) != sizeof child) _exit(2);
  if (killed) {
    for (;;) pause();
  }
  void* result = NULL;
  if (write(release[1], "r", 1) != 1 || pthread_join(thread, &result) != 0) _exit(2);
  _exit((intptr_t)result == 1 ? 0 : 1);
}

/* Waits for the process `pid` at most `seconds`; kills it when it has not
 * ended by then. True when it ended by itself with 0. */
static int EndsWithin(pid_t pid, double seconds) {
  const double deadline = Now() + seconds;
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Now() < deadline) SleepSeconds(0.01);
  if (ended == 0) {
    StopChild(pid);
    return 0;
  }
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* An flock belongs to the open file, which a child forked without exec
 * shares with its parent. A child that the caller forks while an upgrade
 * runs on another of its threads holds that upgrade's locks no longer
 * than the upgrade does, and a call of its own does not wait for what the
 * parent's upgrade held when the child was forked:
 *   - the caller completes while its child sleeps: another process
 *     upgrades the file at once;
 *   - the caller is killed while its child sleeps: the child's copy of the
 *     descriptors keeps the killed upgrade's lock, so the file stays in use
 *     until the child ends; then another process upgrades it, and what the
 *     killed upgrade left goes;
 *   - the child upgrades a file of its own (of a Chinese name, which it
 *     converts): it completes. */
static void WhatAChildForkedDuringAnUpgradeHolds(void) {
  static const struct {
    const char* what;
    int childUpgrades;
    int callerKilled;
  } cases[] = {
      {"the caller completes while its child sleeps", 0, 0},
      {"the caller is killed while its child sleeps", 0, 1},
      {"the child upgrades a file of its own", 1, 0},
  };
  char folder[kPathMax], backups[kPathMax];
  PathIn(folder, filesFolder, "forks");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  PathIn(backups, workFolder, "Back/bak");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char path[kPathMax], other[kPathMax], otherSpec[kPathMax], now[1024];
    RemoveAllIn(folder);
    MakeProjectIn(path, folder, "forked.JGCX", "14.00", NULL);
    /* A name that the child converts between GBK and the file system. */
    MakeProjectIn(other, folder, UTF8_GONGCHENG ".JGCX", "14.00", NULL);
    PathIn(otherSpec, folder, GBK_GONGCHENG ".JGCX");
    int report[2];
    if (pipe(report) != 0) Fatal("pipe");
    const pid_t caller =
        StartForkingCaller(path, cases[i].childUpgrades ? otherSpec : NULL, cases[i].callerKilled, report[1]);
    close(report[1]);
    pid_t child = -1;
    const int reported = read(report[0], &child, sizeof child) == sizeof child;
    close(report[0]);
    CHECK(reported, "%s: the caller forked no child", cases[i].what);
    /* The child, its caller gone, becomes this process's own
     * (PR_SET_CHILD_SUBREAPER), so it can be waited for. */
    if (cases[i].callerKilled) {
      StopChild(caller);
    } else {
      CHECK(Completed(caller), "%s: the caller's upgrade failed", cases[i].what);
    }
    if (!reported) continue;
    if (cases[i].childUpgrades) {
      CHECK(EndsWithin(child, kChildUpgradeSeconds),
            "%s: the child's upgrade failed or did not end in %.0f s", cases[i].what, kChildUpgradeSeconds);
    } else if (cases[i].callerKilled) {
      static const char kInUse[] = "project file is in use - ";
      CHECK(Call("16.00", "16.00", path) == 0 && strncmp(LastError(), kInUse, strlen(kInUse)) == 0,
            "%s: another upgrade while the child lives: %s", cases[i].what, LastError());
      StopChild(child);
      CHECK(Call("16.00", "16.00", path) == 1, "%s: another upgrade once the child ended: %s", cases[i].what,
            LastError());
    } else {
      CHECK(Call("16.00", "16.00", path) == 1, "%s: another upgrade while the child lives: %s", cases[i].what,
            LastError());
      StopChild(child);
    }
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, "forked.JGCX " UTF8_GONGCHENG ".JGCX ") == 0, "%s: the folder holds: %s", cases[i].what,
          now);
    CHECK(EntriesBeginningWith(backups, ".~", NULL) == 0, "%s: a scratch file in Back/bak", cases[i].what);
  }
}

/* ---- callers that fork while an upgrade runs ---- */

/* How long a caller that forks may take over its upgrades before it
 * counts as hung: far more than they take. */
static const double kForkingCallerSeconds = 60.0;
/* The descriptor numbers a caller looks through. */
enum { kDescriptorScan = 1024 };

static int OpenDescriptors(void) {
  int n = 0;
  for (int fd = 0; fd < kDescriptorScan; ++fd) n += fcntl(fd, F_GETFD) >= 0;
  return n;
}

/* Forks children until `done` is set (or `most` children, when it is
 * not 0), each running `check` (when not NULL) and ending with 0 when it
 * holds. Answers the number of children whose check failed; *forked gets
 * the number of children. */
static int ForkUntil(atomic_int* done, int most, int (*check)(void), int* forked) {
  int failed = 0;
  *forked = 0;
  while (!atomic_load(done) && (most == 0 || *forked < most)) {
    const pid_t child = fork();
    if (child == 0) _exit(check == NULL || check() ? 0 : 1);
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child) continue;
    ++*forked;
    failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed;
}

/* What a caller that forks reports about itself: its exit status, one bit
 * a fault. */
enum {
  kNotAllUpgraded = 1,
  kAChildLostItsOwn = 2,
  kDescriptorsLeft = 4,
  kNoChild = 8,
  kCannotStart = 16,
};

/* Waits, for at most the time a forking caller has, until every child
 * left to this process (a subreaper) by a caller has ended. */
static int OrphansEnded(void) {
  const double deadline = Now() + kForkingCallerSeconds;
  for (;;) {
    const pid_t ended = waitpid(-1, NULL, WNOHANG);
    if (ended < 0) return errno == ECHILD;
    if (ended == 0) {
      if (Now() >= deadline) return 0;
      SleepSeconds(0.01);
    }
  }
}

/* Answers whether the caller ended within its time; CHECKs each fault it
 * reports. */
static int TellForkingCallersFaults(const char* what, pid_t caller) {
  int status = 0;
  const double deadline = Now() + kForkingCallerSeconds;
  pid_t ended;
  while ((ended = waitpid(caller, &status, WNOHANG)) == 0 && Now() < deadline) SleepSeconds(0.01);
  if (ended == 0) {
    StopChild(caller);
    CHECK(0, "%s: hung (killed after %.0f s)", what, kForkingCallerSeconds);
    return 0;
  }
  CHECK(WIFEXITED(status), "%s: ended by signal %d", what, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  const int faults = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  CHECK(!(faults & kCannotStart), "%s: could not start", what);
  CHECK(!(faults & kNotAllUpgraded), "%s: not every upgrade completed", what);
  CHECK(!(faults & kAChildLostItsOwn), "%s: a child lost a descriptor its fork handler made", what);
  CHECK(!(faults & kDescriptorsLeft), "%s: the library held descriptors once the forks had ended", what);
  CHECK(!(faults & kNoChild), "%s: no child was forked", what);
  return 1;
}

/* A caller that guards a lock of its own with pthread_atfork, registered
 * before it loads the library: thread A upgrades under that lock, thread
 * B forks again and again. B's fork waits for A's upgrade in the caller's
 * handler, after the library's own handler ran; the upgrade must not wait
 * for that fork. */
static pthread_mutex_t callersLock = PTHREAD_MUTEX_INITIALIZER;

static void TakeCallersLock(void) {
  pthread_mutex_lock(&callersLock);
}

static void LetGoCallersLock(void) {
  pthread_mutex_unlock(&callersLock);
}

enum { kUpgradesPerCaller = 6 };

struct LockedUpgrades {
  char paths[kUpgradesPerCaller][kPathMax];
  int upgraded;
  atomic_int done;
};

static void* UpgradeUnderTheCallersLock(void* arg) {
  struct LockedUpgrades* u = arg;
  for (int i = 0; i < kUpgradesPerCaller; ++i) {
    pthread_mutex_lock(&callersLock);
    u->upgraded += Call("16.00", "14.00", u->paths[i]) == 1;
    pthread_mutex_unlock(&callersLock);
  }
  atomic_store(&u->done, 1);
  return NULL;
}

static void AForkWaitingInTheCallersHandlerDoesNotHoldTheUpgrade(const char* folder) {
  static struct LockedUpgrades u;
  for (int i = 0; i < kUpgradesPerCaller; ++i) {
    char name[64];
    snprintf(name, sizeof name, "atfork%d.JGCX", i);
    MakeProjectIn(u.paths[i], folder, name, "14.00", NULL);
  }
  const pid_t caller = fork();
  if (caller < 0) Fatal("fork");
  if (caller == 0) {
    if (pthread_atfork(TakeCallersLock, LetGoCallersLock, LetGoCallersLock) != 0 ||
        !LoadLibrary(&theLibrary)) {
      _exit(kCannotStart);
    }
    const int before = OpenDescriptors();
    pthread_t upgrading;
    if (pthread_create(&upgrading, NULL, UpgradeUnderTheCallersLock, &u) != 0) _exit(kCannotStart);
    int forked = 0;
    ForkUntil(&u.done, 0, NULL, &forked);
    pthread_join(upgrading, NULL);
    _exit((u.upgraded == kUpgradesPerCaller ? 0 : kNotAllUpgraded) |
          (OpenDescriptors() == before ? 0 : kDescriptorsLeft) | (forked > 0 ? 0 : kNoChild));
  }
  TellForkingCallersFaults("a caller's fork handler waiting for its upgrade", caller);
}

/* Makes `handler` (one that forks) the caller's SIGALRM handler, restarting
 * what it interrupts; the children it forks are reaped by themselves. */
static int HandleAlarmsWith(void (*handler)(int)) {
  struct sigaction forkOnAlarm;
  memset(&forkOnAlarm, 0, sizeof forkOnAlarm);
  forkOnAlarm.sa_handler = handler;
  forkOnAlarm.sa_flags = SA_RESTART;
  return signal(SIGCHLD, SIG_IGN) != SIG_ERR && sigaction(SIGALRM, &forkOnAlarm, NULL) == 0;
}

/* A caller of one thread that forks from a signal handler (as old-style
 * daemons do from SIGCHLD or a timer), children that end at once and that
 * nobody waits for: the fork may interrupt the library anywhere, also in
 * the middle of building its character tables or of a conversion, and
 * must not wait for what that same thread holds. */
static const suseconds_t kPauseBetweenForks = 500;

static void ForkOnAlarm(int signal) {
  (void)signal;
  const int error = errno;
  if (fork() == 0) _exit(0);
  /* Armed once a fork has ended, so that forks slower than the pause still
   * leave the interrupted thread its time. */
  const struct itimerval next = {{0, 0}, {0, kPauseBetweenForks}};
  setitimer(ITIMER_REAL, &next, NULL);
  errno = error;
}

enum { kSignalRounds = 5 };

static void AForkFromASignalHandlerDoesNotWaitForItsOwnThread(const char* folder) {
  for (int round = 0; round < kSignalRounds; ++round) {
    /* A Chinese name: converted between GBK and the file system. */
    char paths[2][kPathMax], gbkPaths[2][kPathMax];
    for (int i = 0; i < 2; ++i) {
      char name[64], gbk[64];
      snprintf(name, sizeof name, UTF8_GONGCHENG "%d-%d.VOZ", round, i);
      snprintf(gbk, sizeof gbk, GBK_GONGCHENG "%d-%d.VOZ", round, i);
      MakeProjectIn(paths[i], folder, name, "10.00", NULL);
      PathIn(gbkPaths[i], folder, gbk);
    }
    /* A fresh load in a process of one thread, so that the library builds
     * its tables while the signals come. */
    const pid_t caller = fork();
    if (caller < 0) Fatal("fork");
    if (caller == 0) {
      if (!LoadLibrary(&theLibrary)) _exit(kCannotStart);
      if (!HandleAlarmsWith(ForkOnAlarm)) _exit(kCannotStart);
      ForkOnAlarm(0);
      int upgraded = 0;
      for (int i = 0; i < 2; ++i) upgraded += Call("16.00", "10.00", gbkPaths[i]) == 1;
      signal(SIGALRM, SIG_IGN);
      _exit(upgraded == 2 ? 0 : kNotAllUpgraded);
    }
    char what[64];
    snprintf(what, sizeof what, "a fork from a signal handler, round %d", round);
    if (!TellForkingCallersFaults(what, caller)) return;
  }
}

/* A caller whose own fork handler, registered before it loads the
 * library, makes the child a fresh self-pipe and reopens its log file, as
 * event loops do: a thread upgrades one file again and again while the
 * main thread forks, and every child finds the pipe a working pipe and the
 * log a file. The library touches nothing of a child's. */
enum { kForksBesideUpgrades = 2000 };
static int selfPipe[2] = {-1, -1};
static int logFile = -1;
static char logPath[kPathMax];

static void MakeTheChildsOwn(void) {
  if (pipe2(selfPipe, O_CLOEXEC) != 0) selfPipe[0] = selfPipe[1] = -1;
  logFile = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

static int TheChildsOwnAreThere(void) {
  struct stat in, out, log;
  char byte = 'p';
  return fstat(selfPipe[0], &in) == 0 && S_ISFIFO(in.st_mode) && fstat(selfPipe[1], &out) == 0 &&
         S_ISFIFO(out.st_mode) && write(selfPipe[1], &byte, 1) == 1 && read(selfPipe[0], &byte, 1) == 1 &&
         fstat(logFile, &log) == 0 && S_ISREG(log.st_mode);
}

struct UpgradesUntilDone {
  char path[kPathMax];
  int failed;
  atomic_int done;
};

/* Each upgrade names the version the one before it recorded. */
static void* UpgradeUntilDone(void* arg) {
  struct UpgradesUntilDone* u = arg;
  while (!atomic_load(&u->done)) u->failed += Call("16.00", "16.00", u->path) != 1;
  return NULL;
}

static void ACallersOwnDescriptorsMadeInItsForkHandlerAreKept(const char* folder) {
  static struct UpgradesUntilDone u;
  MakeProjectIn(u.path, folder, "handler.JGCX", "14.00", NULL);
  PathIn(logPath, folder, "caller.log");
  const pid_t caller = fork();
  if (caller < 0) Fatal("fork");
  if (caller == 0) {
    if (pthread_atfork(NULL, NULL, MakeTheChildsOwn) != 0 || !LoadLibrary(&theLibrary)) _exit(kCannotStart);
    pthread_t upgrading;
    if (pthread_create(&upgrading, NULL, UpgradeUntilDone, &u) != 0) _exit(kCannotStart);
    int forked = 0;
    const int lost = ForkUntil(&u.done, kForksBesideUpgrades, TheChildsOwnAreThere, &forked);
    atomic_store(&u.done, 1);
    pthread_join(upgrading, NULL);
    _exit((u.failed == 0 ? 0 : kNotAllUpgraded) | (lost == 0 ? 0 : kAChildLostItsOwn) |
          (forked == kForksBesideUpgrades ? 0 : kNoChild));
  }
  TellForkingCallersFaults("a caller's fork handler making the child's own descriptors", caller);
}

/* A caller of one thread whose timer's signal handler forks, and whose
 * children return from the handler into whatever the thread was doing:
 * into an upgrade, which then goes on in the child. The caller's own code
 * ends a child as soon as the call returns there. The upgrade is the
 * parent's: the child makes no file-system call of it, so each of the
 * parent's upgrades either completes with its file upgraded as a clean
 * run upgrades it, or leaves the file as it was; and hardly any fails. */
enum { kInterruptedUpgrades = 40 };
static const suseconds_t kPauseBetweenReturningForks = 700;
static pid_t forkingCaller;

/* Set while the caller is inside UpgradeFile16. A fork between two calls
 * would make a child that starts the next call as its own, a call the
 * test is not about: such a child ends at once. */
static volatile sig_atomic_t callUnderWay;

static void ForkAndReturn(int signal) {
  (void)signal;
  const int error = errno;
  const pid_t child = fork();
  if (child == 0 && !callUnderWay) _exit(0);
  /* The child returns into the upgrade too. The caller arms its timer
   * again once the fork has ended, so that forks slower than the pause
   * still leave the interrupted thread its time. */
  if (child != 0 && getpid() == forkingCaller) {
    const struct itimerval next = {{0, 0}, {0, kPauseBetweenReturningForks}};
    setitimer(ITIMER_REAL, &next, NULL);
  }
  errno = error;
}

/* A short string in a buffer of the caller's. */
static void ShortStringIn(unsigned char out[kShortStringMax + 1], const char* text) {
  const size_t n = strlen(text);
  if (n > kShortStringMax) Fatal("text too long for a short string");
  out[0] = (unsigned char)n;
  memcpy(out + 1, text, n);
}

/* One call as a caller whose signal handler forks makes it: with nothing
 * to allocate or free around it, since a child forked while the upgrade's
 * thread held an allocator's lock must not touch the allocator, and a
 * child of `caller` ends as soon as the call returns there, adding its
 * answer to `childAnswers` (memory shared with the parent) when given. */
enum { kAChildFailed = 1, kAChildUpgraded = 2 };
static int CallOfAForkingCaller(const char* fileSpec, pid_t caller, unsigned char* childAnswers) {
  static unsigned char newVersion[kShortStringMax + 1], oldVersion[kShortStringMax + 1],
      file[kShortStringMax + 1];
  ShortStringIn(newVersion, "16.00");
  ShortStringIn(oldVersion, "10.00");
  ShortStringIn(file, fileSpec);
  unsigned char result = kUnwrittenResult;
  callUnderWay = 1;
  theLibrary.upgrade(newVersion, oldVersion, file, &result);
  callUnderWay = 0;
  if (getpid() != caller) { /* a child that went on with the call */
    if (childAnswers != NULL)
      __atomic_fetch_or(childAnswers, result == 1 ? kAChildUpgraded : kAChildFailed, __ATOMIC_SEQ_CST);
    _exit(0);
  }
  return result;
}

/* Memory a caller's children write and the test reads: one byte each. */
static unsigned char* SharedBytes(size_t n, unsigned char value) {
  unsigned char* bytes = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) Fatal("mmap");
  memset(bytes, value, n);
  return bytes;
}

/* A caller that forks while the library draws the mark it keeps for the
 * process, as the process's first upgrade begins: the child returns into
 * that upgrade and goes first, to the end of its call. The upgrade is the
 * parent's all the same: the child's call fails and touches nothing, and
 * the parent's converts the file. */
static void AForkWhileTheProcessIsFirstMarkedLeavesTheUpgradeTheParents(const char* folder) {
  char path[kPathMax], converted[kPathMax];
  MakeProjectIn(path, folder, "first-marked.VOZ", "10.00", NULL);
  PathIn(converted, folder, "first-marked.JGCX");
  unsigned char* childAnswers = SharedBytes(1, 0);
  const pid_t caller = fork();
  if (caller < 0) Fatal("fork");
  if (caller == 0) {
    if (!LoadLibrary(&theLibrary)) _exit(kCannotStart);
    forkAtNextRandom = getpid();
    _exit(CallOfAForkingCaller(path, getpid(), childAnswers) == 1 ? 0 : kNotAllUpgraded);
  }
  TellForkingCallersFaults("a fork while the process is first marked", caller);
  CHECK(*childAnswers == kAChildFailed, "the child forked while the process was first marked did not fail");
  CHECK(!Exists(path) && Exists(converted), "the parent's first upgrade did not convert its file");
  munmap(childAnswers, 1);
}

static void ChildrenThatGoOnWithAnInterruptedUpgradeLeaveTheParentsSound(const char* folder) {
  char pristine[kPathMax], clean[kPathMax], cleanConverted[kPathMax];
  static char reference[kDescribeMax], text[kDescribeMax];
  MakeProjectIn(pristine, folder, "returning-pristine.VOZ", "10.00", "3000");
  PathIn(clean, folder, "returning-clean.VOZ");
  PathIn(cleanConverted, folder, "returning-clean.JGCX");
  CopyFile(pristine, clean);
  /* This process loads the library only after the callers that fork. */
  const pid_t cleanRun = fork();
  if (cleanRun < 0) Fatal("fork");
  if (cleanRun == 0) _exit(LoadLibrary(&theLibrary) && Call("16.00", "10.00", clean) == 1 ? 0 : 1);
  CHECK(Completed(cleanRun), "the clean run failed");
  const char* describeClean[] = {"describe", cleanConverted, NULL};
  if (!RunTool(describeClean, reference, sizeof reference)) Fatal(cleanConverted);
  char paths[kInterruptedUpgrades][kPathMax];
  for (int i = 0; i < kInterruptedUpgrades; ++i) {
    char name[64];
    snprintf(name, sizeof name, "returning%d.VOZ", i);
    PathIn(paths[i], folder, name);
    CopyFile(pristine, paths[i]);
  }
  unsigned char* childAnswers = SharedBytes(kInterruptedUpgrades, 0);
  int report[2];
  if (pipe(report) != 0) Fatal("pipe");
  const pid_t caller = fork();
  if (caller < 0) Fatal("fork");
  if (caller == 0) {
    close(report[0]);
    forkingCaller = getpid();
    if (!LoadLibrary(&theLibrary)) _exit(kCannotStart);
    const struct itimerval first = {{0, 0}, {0, kPauseBetweenReturningForks}};
    if (!HandleAlarmsWith(ForkAndReturn) || setitimer(ITIMER_REAL, &first, NULL) != 0) _exit(kCannotStart);
    unsigned char results[kInterruptedUpgrades];
    for (int i = 0; i < kInterruptedUpgrades; ++i) {
      results[i] = (unsigned char)CallOfAForkingCaller(paths[i], forkingCaller, &childAnswers[i]);
    }
    signal(SIGALRM, SIG_IGN);
    _exit(write(report[1], results, sizeof results) == (ssize_t)sizeof results ? 0 : kCannotStart);
  }
  close(report[1]);
  unsigned char results[kInterruptedUpgrades];
  const int reported = read(report[0], results, sizeof results) == (ssize_t)sizeof results;
  close(report[0]);
  if (!TellForkingCallersFaults("children going on with an interrupted upgrade", caller) || !reported) return;
  CHECK(OrphansEnded(), "children going on with an interrupted upgrade: a child did not end");
  /* A fork before the call has looked at its process's mark (its first
   * steps) makes a child whose call is its own, and which may upgrade the
   * file before its parent does: a moment so short that hardly any fork
   * comes then. (A child forked once the parent's result was written
   * finds that result, 1, in its memory; its parent answers 1 too.) */
  int completed = 0, upgradedByAChild = 0;
  for (int i = 0; i < kInterruptedUpgrades; ++i) {
    char converted[kPathMax];
    snprintf(converted, sizeof converted, "%.*s.JGCX", (int)(strlen(paths[i]) - 4), paths[i]);
    CHECK(results[i] == 0 || results[i] == 1, "upgrade %d answered the result byte %d", i, results[i]);
    const int byAChild = (childAnswers[i] & kAChildUpgraded) != 0;
    if (results[i] == 1 || byAChild) {
      ++completed;
      upgradedByAChild += byAChild && results[i] != 1;
      const char* describe[] = {"describe", converted, NULL};
      CHECK(!Exists(paths[i]) && RunTool(describe, text, sizeof text) && strcmp(text, reference) == 0,
            "upgrade %d completed, but %s is not what a clean run makes", i, converted);
    } else {
      CHECK(Unchanged(paths[i], Take(pristine)) && !Exists(converted),
            "upgrade %d failed and changed its file", i);
    }
  }
  CHECK(completed * 10 >= kInterruptedUpgrades * 9, "only %d of %d interrupted upgrades completed", completed,
        kInterruptedUpgrades);
  CHECK(upgradedByAChild * 10 <= kInterruptedUpgrades, "%d children upgraded their parent's file",
        upgradedByAChild);
  munmap(childAnswers, kInterruptedUpgrades);
  char now[4096];
  Listing(folder, now, sizeof now);
  CHECK(strstr(now, ".~") == NULL, "what the upgrades left: %s", now);
}

/* The same caller, with its signal raised right before each file
 * operation of an upgrade in turn, one per upgrade; its handler lets the
 * child go first, to the end of its call. The signal waits until the
 * operation has been made, so no child ever makes it: every upgrade,
 * whichever operation its fork came before, completes as a clean run
 * does, a file converted or upgraded in place alike. */
enum { kLongestSweep = 400 };

static void ForkAndLetTheChildGoFirst(int signal) {
  (void)signal;
  const int error = errno;
  const pid_t child = fork();
  if (child > 0) (void)waitpid(child, NULL, 0); /* SIGCHLD ignored: ends once the child has */
  errno = error;
}

/* The name of the `n`th file of a sweep of files named `name`. */
static void SweptName(char out[kPathMax], const char* folder, const char* name, int n) {
  char numbered[96];
  const char* dot = strrchr(name, '.');
  snprintf(numbered, sizeof numbered, "%.*s%d%s", (int)(dot - name), name, n, dot);
  PathIn(out, folder, numbered);
}

static void AForkBeforeAnyFileOperationLeavesTheParentsUpgradeWhole(const char* folder) {
  const struct {
    const char* name;
    const char* converted; /* "": upgraded in place */
  } kinds[] = {{"sweep.VOZ", "sweep.JGCX"}, {"sweep.JGCX", ""}};
  for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
    const int converts = kinds[k].converted[0] != '\0';
    char pristine[kPathMax], name[64], path[kPathMax], result[kPathMax];
    static char reference[kDescribeMax], text[kDescribeMax];
    snprintf(name, sizeof name, "pristine-%s", kinds[k].name);
    MakeProjectIn(pristine, folder, name, "10.00", "300");
    /* A clean run, in a process that loads the library after the callers that fork. */
    PathIn(path, folder, kinds[k].name);
    PathIn(result, folder, converts ? kinds[k].converted : kinds[k].name);
    CopyFile(pristine, path);
    const pid_t cleanRun = fork();
    if (cleanRun < 0) Fatal("fork");
    if (cleanRun == 0) _exit(LoadLibrary(&theLibrary) && Call("16.00", "10.00", path) == 1 ? 0 : 1);
    CHECK(Completed(cleanRun), "%s: the clean run failed", kinds[k].name);
    const char* describeResult[] = {"describe", result, NULL};
    if (!RunTool(describeResult, reference, sizeof reference)) Fatal(result);

    int report[2];
    if (pipe(report) != 0) Fatal("pipe");
    const pid_t caller = fork();
    if (caller < 0) Fatal("fork");
    if (caller == 0) {
      close(report[0]);
      signallingCaller = getpid();
      if (!LoadLibrary(&theLibrary)) _exit(kCannotStart);
      if (!HandleAlarmsWith(ForkAndLetTheChildGoFirst)) _exit(kCannotStart);
      unsigned char results[kLongestSweep];
      int swept = 0;
      while (swept < kLongestSweep) {
        char swept_path[kPathMax];
        SweptName(swept_path, folder, kinds[k].name, swept);
        CopyFile(pristine, swept_path);
        signalBeforeOperation = swept + 1;
        results[swept++] = (unsigned char)CallOfAForkingCaller(swept_path, signallingCaller, NULL);
        const int signalled = signalBeforeOperation == 0;
        signalBeforeOperation = 0;
        if (!signalled) break; /* past the upgrade's last operation */
      }
      signal(SIGALRM, SIG_IGN);
      _exit(write(report[1], results, (size_t)swept) == (ssize_t)swept ? 0 : kCannotStart);
    }
    close(report[1]);
    unsigned char results[kLongestSweep];
    const ssize_t swept = read(report[0], results, sizeof results);
    close(report[0]);
    if (!TellForkingCallersFaults("forks before each file operation", caller)) continue;
    CHECK(swept > 10 && swept < kLongestSweep, "%s: %zd upgrades swept", kinds[k].name, swept);
    for (int i = 0; i < (int)swept; ++i) {
      char swept_path[kPathMax], swept_result[kPathMax];
      SweptName(swept_path, folder, kinds[k].name, i);
      SweptName(swept_result, folder, converts ? kinds[k].converted : kinds[k].name, i);
      const char* describe[] = {"describe", swept_result, NULL};
      CHECK(results[i] == 1 && RunTool(describe, text, sizeof text) && strcmp(text, reference) == 0 &&
                (!converts || !Exists(swept_path)),
            "%s: with a fork before file operation %d the parent's upgrade answered %d and made %s",
            kinds[k].name, i + 1, results[i], swept_result);
    }
    char now[16384];
    Listing(folder, now, sizeof now);
    CHECK(strstr(now, ".~") == NULL, "%s: what the upgrades left: %s", kinds[k].name, now);
  }
}

/* Callers that fork, from a thread or a signal handler, beside an upgrade
 * on another thread or on the same one: no fork waits for the library, no
 * upgrade waits for a fork, the library touches nothing of a child's, and
 * no child goes on with an upgrade of its parent's. Each caller loads the
 * library itself, after its own fork handlers and into a single thread. */
static void ForkingCallers(void) {
  char folder[kPathMax];
  PathIn(folder, filesFolder, "forking");
  if (mkdir(folder, 0700) != 0) Fatal(folder);
  AForkWaitingInTheCallersHandlerDoesNotHoldTheUpgrade(folder);
  AForkFromASignalHandlerDoesNotWaitForItsOwnThread(folder);
  ACallersOwnDescriptorsMadeInItsForkHandlerAreKept(folder);
  AForkWhileTheProcessIsFirstMarkedLeavesTheUpgradeTheParents(folder);
  ChildrenThatGoOnWithAnInterruptedUpgradeLeaveTheParentsSound(folder);
  AForkBeforeAnyFileOperationLeavesTheParentsUpgradeWhole(folder);
}

struct SecondCall {
  char path[kPathMax];
  int result;
  char lastError[kPathMax + 64];
  atomic_int done;
};

static void* UpgradeAgainTo17(void* arg) {
  struct SecondCall* call = arg;
  call->result = CallWith(&theLibrary, "17.00", "16.00", call->path, strlen(call->path));
  snprintf(call->lastError, sizeof call->lastError, "%s", LastError());
  atomic_store(&call->done, 1);
  return NULL;
}

/* An upgrade of a file that comes once another upgrade of it has put its
 * file in place waits for that one to end, its backup copy and its
 * clean-up included: the backup copy is then that of the last upgrade. */
static void AnUpgradeThatComesAsAnotherEndsWaitsForIt(void) {
  struct SecondCall call = {.done = 0};
  MakeProject(call.path, "waits.JGCX", "14.00");
  char move[kPathMax + 16], backup[kPathMax];
  snprintf(move, sizeof move, "renameat %s", call.path);
  PathIn(backup, workFolder, "Back/bak/waits.bak");
  const pid_t first = StartSteppedUpgrade(call.path, "14.00");
  int completed = 0, stopped = NextStep(first, 1, &completed);
  while (stopped && strcmp(stepNote, move) != 0) stopped = NextStep(first, 0, &completed);
  /* One step on: the file is in place. */
  stopped = stopped && NextStep(first, 0, &completed);
  CHECK(stopped, "the first upgrade was never seen putting its file in place");
  pthread_t second;
  if (pthread_create(&second, NULL, UpgradeAgainTo17, &call) != 0) Fatal("pthread_create");
  SleepSeconds(0.5);
  CHECK(!atomic_load(&call.done), "the second upgrade did not wait for the first to end");
  while (stopped) stopped = NextStep(first, 0, &completed);
  CHECK(completed, "the first upgrade failed");
  pthread_join(second, NULL);
  CHECK(call.result == 1, "the second upgrade: %s", call.lastError);
  CHECK(Unchanged(backup, Take(call.path)), "the backup copy is not that of the last upgrade");
}

struct HeldUpgrade {
  const char* path;
  int result;
  char lastError[kPathMax + 64];
};

static void* UpgradeHeldAndTell(void* arg) {
  struct HeldUpgrade* upgrade = arg;
  atomic_store(&holdArmed, 1);
  upgrade->result = Call("16.00", "14.00", upgrade->path);
  snprintf(upgrade->lastError, sizeof upgrade->lastError, "%s", LastError());
  return NULL;
}

/* Another program saves the project file without the lock while it is
 * upgraded: a newer .VOZ file renamed over the name in the moment the
 * upgraded file moves to its new name, or bytes written through a shared
 * mapping of the file (whose page was written before, so that no time of
 * the file moves) then or while the copy is worked on. The upgrade does
 * not remove or replace the newer file; it takes its own back and is
 * refused, leaving the newer file alone in the folder and no backup
 * copy. */
enum SaveKind { kRenamedOver, kWrittenThroughAMapping };

static void ANewerFileSavedDuringTheUpgradeIsKept(void) {
  static const char kNewer[] = "a newer project";
  const struct {
    const char* what;
    const char* name;
    const char* holdAt; /* after the project folder's path */
    const char* holdAtEnd;
    enum SaveKind save;
  } cases[] = {
      {"a .VOZ file renamed over during the move", "saved.VOZ", "renameat2 %s/saved.JGCX", NULL,
       kRenamedOver},
      {"a .VOZ file written through a mapping during the move", "mapped.VOZ", "renameat2 %s/mapped.JGCX",
       NULL, kWrittenThroughAMapping},
      /* Held once its working copy is made (and forced to disk). */
      {"a .JGCX file written through a mapping while its copy is worked on", "mapped.JGCX",
       "fsync %s/.~upgrade-", "/mapped.JGCX", kWrittenThroughAMapping},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char folder[kPathMax], saved[kPathMax], hold[2 * kPathMax], path[kPathMax], now[1024];
    char expected[kPathMax + 64], name[32], base[32];
    struct HeldUpgrade upgrade = {.result = -1};
    snprintf(name, sizeof name, "saved-meanwhile-%zu", i);
    PathIn(folder, filesFolder, name);
    if (mkdir(folder, 0700) != 0) Fatal(folder);
    MakeProjectIn(path, folder, cases[i].name, "14.00", NULL);
    upgrade.path = path;
    PathIn(saved, folder, ".saving");
    snprintf(hold, sizeof hold, cases[i].holdAt, folder);
    holdAt = hold;
    holdAtEnd = cases[i].holdAtEnd;
    unsigned char* mapped = MAP_FAILED;
    size_t mappedSize = 0;
    if (cases[i].save == kWrittenThroughAMapping) {
      const int fd = open(path, O_RDWR | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) Fatal(path);
      mappedSize = (size_t)st.st_size;
      mapped = mmap(NULL, mappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      close(fd);
      if (mapped == MAP_FAILED) Fatal(path);
      mapped[0] = mapped[0]; /* the page is written: its first write moved the times, the next ones do not */
    }
    pthread_t thread;
    char byte;
    if (pipe(held) != 0 || pipe(release) != 0 ||
        pthread_create(&thread, NULL, UpgradeHeldAndTell, &upgrade) != 0)
      Fatal("the upgrade's thread");
    const int stopped = read(held[0], &byte, 1) == 1;
    if (cases[i].save == kRenamedOver) {
      FILE* newer = fopen(saved, "wb");
      if (newer == NULL || fputs(kNewer, newer) < 0 || fclose(newer) != 0 || rename(saved, path) != 0)
        Fatal(saved);
    } else {
      mapped[mappedSize / 2] ^= 0xFF;
    }
    const struct Snapshot newer = Take(path);
    if (stopped && write(release[1], "r", 1) != 1) Fatal("release");
    pthread_join(thread, NULL);
    holdAtEnd = NULL;
    for (int k = 0; k < 2; ++k) {
      close(held[k]);
      close(release[k]);
    }
    if (mapped != MAP_FAILED) munmap(mapped, mappedSize);
    CHECK(stopped, "%s: the upgrade never reached %s", cases[i].what, hold);
    snprintf(expected, sizeof expected, "the project file was replaced during the upgrade - %s", path);
    CHECK(upgrade.result == 0 && strcmp(upgrade.lastError, expected) == 0, "%s: the upgrade answered %d: %s",
          cases[i].what, upgrade.result, upgrade.lastError);
    CHECK(Unchanged(path, newer), "%s: the newer file changed", cases[i].what);
    Listing(folder, now, sizeof now);
    snprintf(expected, sizeof expected, "%s ", cases[i].name);
    CHECK(strcmp(now, expected) == 0, "%s: the folder holds: %s", cases[i].what, now);
    snprintf(base, sizeof base, "%.*s", (int)(strchr(cases[i].name, '.') - cases[i].name), cases[i].name);
    CHECK(!BackupExists(base), "%s: a backup copy was made", cases[i].what);
  }
}

/* A caller whose upgrade is stuck in a file operation (a share that no
 * longer answers, here a hold that is never let go) still ends at once on
 * SIGTERM or SIGINT, left at their default or handled: the upgrade runs on
 * a thread of the library's own, and the caller's thread, which waits for
 * it, takes its signals as the caller set them. */
enum { kEndedByItsHandler = 42 };

static void EndOnTheSignal(int signal) {
  (void)signal;
  _exit(kEndedByItsHandler);
}

static void ACallerStuckInAFileCallEndsOnAnEndSignal(void) {
  const struct {
    int signal;
    int handled;
  } cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGTERM, 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char folder[kPathMax], path[kPathMax], name[32];
    snprintf(name, sizeof name, "stuck-%zu", i);
    PathIn(folder, filesFolder, name);
    if (mkdir(folder, 0700) != 0) Fatal(folder);
    MakeProjectIn(path, folder, "p.JGCX", "14.00", NULL);
    if (pipe(held) != 0 || pipe(release) != 0) Fatal("pipe");
    const pid_t caller = fork();
    if (caller < 0) Fatal("fork");
    if (caller == 0) {
      if (cases[i].handled && signal(cases[i].signal, EndOnTheSignal) == SIG_ERR) _exit(kCannotStart);
      holdAt = "fsync";
      atomic_store(&holdArmed, 1);
      _exit(LoadLibrary(&theLibrary) && Call("16.00", "14.00", path) >= 0 ? 0 : kCannotStart);
    }
    char byte;
    const int stuck = read(held[0], &byte, 1) == 1;
    kill(caller, cases[i].signal);
    const double deadline = Now() + 5;
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(caller, &status, WNOHANG)) == 0 && Now() < deadline) SleepSeconds(0.01);
    if (ended == 0) StopChild(caller);
    for (int k = 0; k < 2; ++k) {
      close(held[k]);
      close(release[k]);
    }
    CHECK(stuck, "signal %d: the upgrade never reached its first fsync", cases[i].signal);
    const int endedRight = cases[i].handled ? WIFEXITED(status) && WEXITSTATUS(status) == kEndedByItsHandler
                                            : WIFSIGNALED(status) && WTERMSIG(status) == cases[i].signal;
    CHECK(ended == caller && endedRight, "signal %d%s: the stuck caller did not end on it within 5 s",
          cases[i].signal, cases[i].handled ? " (handled)" : "");
  }
}

/* A .VOZ file's old name that cannot be removed once the upgraded file
 * stands under its new name (an I/O error): the upgraded file is taken
 * back and the call fails, leaving the file as it was and alone. Where it
 * cannot be taken back either, the call fails all the same, naming the
 * upgraded file it leaves beside the old one. */
static void AnOldNameThatCannotGoFailsTheCall(void) {
  const struct {
    const char* what;
    int takenBack;
  } cases[] = {{"the upgrade taken back", 1}, {"the upgrade not taken back either", 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char folder[kPathMax], path[kPathMax], converted[kPathMax], name[32], now[1024];
    snprintf(name, sizeof name, "old-name-stays-%zu", i);
    PathIn(folder, filesFolder, name);
    if (mkdir(folder, 0700) != 0) Fatal(folder);
    MakeProjectIn(path, folder, "p.VOZ", "14.00", NULL);
    PathIn(converted, folder, "p.JGCX");
    const struct Snapshot before = Take(path);
    unlinkFailsFor = path;
    renameFailsFrom = cases[i].takenBack ? NULL : converted;
    const int result = Call("16.00", "14.00", path);
    unlinkFailsFor = NULL;
    renameFailsFrom = NULL;
    char expected[2 * kPathMax + 64];
    if (cases[i].takenBack) {
      snprintf(expected, sizeof expected, "Cannot delete \"%s\".", path);
    } else {
      snprintf(expected, sizeof expected, "Cannot delete \"%s\" beside its upgraded copy \"%s\".", path,
               converted);
    }
    CHECK(result == 0 && strncmp(LastError(), expected, strlen(expected)) == 0,
          "%s: the upgrade answered %d: %s", cases[i].what, result, LastError());
    CHECK(Unchanged(path, before), "%s: the project file changed", cases[i].what);
    Listing(folder, now, sizeof now);
    CHECK(strcmp(now, cases[i].takenBack ? "p.VOZ " : "p.JGCX p.VOZ ") == 0, "%s: the folder holds: %s",
          cases[i].what, now);
    CHECK(cases[i].takenBack || VersionIs(converted, "16.00"), "%s: the copy left is not the upgraded file",
          cases[i].what);
  }
}

/* Whether the descriptor `fd` (its number as text) of the process `pid`
 * is closed when that process runs another program. */
static int CloseOnExec(pid_t pid, const char* fd) {
  char path[kPathMax], text[512];
  snprintf(path, sizeof path, "/proc/%d/fdinfo/%s", (int)pid, fd);
  FILE* f = fopen(path, "r");
  if (f == NULL) return 1; /* closed meanwhile */
  unsigned flags = 0;
  int found = 0;
  while (!found && fgets(text, sizeof text, f) != NULL) found = sscanf(text, "flags: %o", &flags) == 1;
  fclose(f);
  return found && (flags & O_CLOEXEC) != 0;
}

/* Every descriptor an upgrade holds is closed when a program starts, so a
 * program the caller starts meanwhile inherits none (for the project
 * file's lock that would keep the file in use for as long as that program
 * lives). Looked at before each file operation, among them those while the
 * backup copy is written. */
static void KeepsItsDescriptorsFromProgramsTheCallerStarts(void) {
  char path[kPathMax], root[kPathMax];
  MakeProject(path, "descriptors.VOZ", "10.00");
  if (realpath(workFolder, root) == NULL) Fatal(workFolder);
  const pid_t pid = StartSteppedUpgrade(path, "10.00");
  char fds[64];
  snprintf(fds, sizeof fds, "/proc/%d/fd", (int)pid);
  int completed = 0, backupOpen = 0;
  for (int first = 1; NextStep(pid, first, &completed); first = 0) {
    DIR* dir = opendir(fds);
    if (dir == NULL) Fatal(fds);
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
      if (e->d_name[0] == '.') continue;
      char link[kPathMax], target[kPathMax];
      PathIn(link, fds, e->d_name);
      const ssize_t n = readlink(link, target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      /* The upgrade's files, folders and locks; not what the caller holds. */
      if (strncmp(target, root, strlen(root)) != 0) continue;
      if (strstr(target, "/Back/bak/.~") != NULL) backupOpen = 1;
      CHECK(CloseOnExec(pid, e->d_name), "before %s: descriptor %s (%s) would be inherited", stepNote,
            e->d_name, target);
    }
    closedir(dir);
  }
  CHECK(completed, "the upgrade failed");
  CHECK(backupOpen, "the backup copy was never seen being written");
}

/* The library can be loaded, used and unloaded again and again, whatever
 * road a call took. Runs before anything else holds the library open. */
/* The threads of this process now. */
static int ThreadsOfThisProcess(void) {
  return EntriesIn("/proc/self/task");
}

/* The same once it is `expected` (a thread that was joined leaves the
 * kernel's list a moment after its join has returned), or after 5 s. */
static int ThreadsOnceSettledAt(int expected) {
  const double giveUp = Now() + 5;
  int n = ThreadsOfThisProcess();
  while (n != expected && Now() < giveUp) {
    SleepSeconds(0.005);
    n = ThreadsOfThisProcess();
  }
  return n;
}

static void LoadsAndUnloadsRepeatedly(void) {
  const int threadsBefore = ThreadsOfThisProcess();
  char path[kPathMax];
  MakeProject(path, "reload.VOZ", "10.00");
  MakeProject(path, UTF8_GONGCHENG ".VOZ", "21.00");
  static const struct {
    const char* oldVersion;
    const char* name; /* inside the files folder, in GBK */
    int result;
    const char* why;
  } rounds[] = {
      {"09.50", "reload.VOZ", 0, "a refused key"},
      /* a name the character converter takes to the file system */
      {"21.00", GBK_GONGCHENG ".VOZ", 1, "a file of a Chinese name upgraded"},
      {"21.00", "\xFFp.VOZ", 0, "a name with a byte that is not GBK"},
  };
  for (size_t i = 0; i < sizeof rounds / sizeof rounds[0]; ++i) {
    struct Library lib;
    if (!LoadLibrary(&lib)) {
      CHECK(0, "%s: not loaded", rounds[i].why);
      return;
    }
    PathIn(path, filesFolder, rounds[i].name);
    CHECK(CallWith(&lib, "22.00", rounds[i].oldVersion, path, strlen(path)) == rounds[i].result, "%s: %s",
          rounds[i].why, lib.lastError());
    CHECK((lib.lastError()[0] == '\0') == (rounds[i].result == 1), "%s: last error %s", rounds[i].why,
          lib.lastError());
    /* One thread of the library's serves every call, refused or not. */
    CHECK(CallWith(&lib, "22.00", "21.00", "missing.VOZ", strlen("missing.VOZ")) == 0, "%s: a missing file",
          rounds[i].why);
    CHECK(ThreadsOfThisProcess() == threadsBefore + 1, "%s: %d threads beside the caller's %d", rounds[i].why,
          ThreadsOfThisProcess(), threadsBefore);
    CHECK(dlclose(lib.handle) == 0, "%s: %s", rounds[i].why, dlerror());
    CHECK(ThreadsOnceSettledAt(threadsBefore) == threadsBefore,
          "%s: a thread of the library's stayed after dlclose", rounds[i].why);
    /* Nothing of the library (a thread-local destructor, a unique symbol)
     * may pin it in memory once its last handle is closed. */
    void* still = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    CHECK(still == NULL, "%s: the library stayed loaded after dlclose", rounds[i].why);
    if (still != NULL) dlclose(still);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: c_caller_test WORK_FOLDER LIBRARY FIXTURE_TOOL\n");
    return 2;
  }
  workFolder = argv[1];
  libraryPath = argv[2];
  fixtureTool = argv[3];
  PathIn(filesFolder, workFolder, "files");
  if (mkdir(filesFolder, 0700) != 0) Fatal(filesFolder);
  stepNote = mmap(NULL, kNoteMax, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (stepNote == MAP_FAILED) Fatal("mmap");
  stepNote[0] = '\0';
  /* A child that a caller forks is waited for here once its caller is gone. */
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fatal("prctl");

  LoadsAndUnloadsRepeatedly();
  /* Before this process loads the library for good: the callers load it
   * themselves, after their own fork handlers and into a single thread. */
  ForkingCallers();
  if (!LoadLibrary(&theLibrary)) return 2;
  UpgradesFrom1000();
  UpgradesFrom21();
  StampsItsMembersWithoutTheTimeZoneLock();
  RefusesWithoutTouchingTheFile();
  RefusesFileSpecs();
  RefusesNullPointers();
  TakesA255ByteFileSpec();
  RefusesDamagedFiles();
  KeepsTheLastErrorPerThread();
  RefusesAFileInUseAfterTheWaitLimit();
  RemovesWhatAKilledUpgradeLeft();
  LeavesWhatACleanRunLeavesAfterAKillAtAnyFileOperation();
  KeepsItsDescriptorsFromProgramsTheCallerStarts();
  AnUpgradeThatComesAsAnotherEndsWaitsForIt();
  ANewerFileSavedDuringTheUpgradeIsKept();
  AnOldNameThatCannotGoFailsTheCall();
  ACallerStuckInAFileCallEndsOnAnEndSignal();
  AScratchEntryTakenBeforeItsLockIsMadeAgain();
  NamesSwappedBetweenStepsLeadTheUpgradeNowhereElse();
  AFolderOthersMayWriteIsNeverTheWorkingFolder();
  UpgradesUnderTheLockRulesOfANetworkShare();
  AnUpgradeOnAnotherMachineLeavesARunningUpgradesWorkingFolder();
  WhatAChildForkedDuringAnUpgradeHolds();
  dlclose(theLibrary.handle);

  if (failures != 0) fprintf(stderr, "c_caller_test: %d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
