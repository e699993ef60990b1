#include "upgrade/held_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace projectdb {
namespace {

// One bit a descriptor number, up to the system's default ceiling on them
// (fs.nr_open); the pages of the set are taken only where numbers are
// marked. A number beyond it (a process whose limit was raised past the
// default and that holds that many files) goes unmarked.
constexpr size_t kMarkableDescriptors = size_t{1} << 20;
constexpr size_t kBitsPerWord = 64;
constexpr size_t kWords = kMarkableDescriptors / kBitsPerWord;

std::atomic<uint64_t> marked[kWords];
// One past the highest word that was ever marked, so that a fork looks at
// no more of the set than it must.
std::atomic<size_t> wordsInUse{0};

// The forks of this process under way and ended. A descriptor made while a
// fork was under way or that ended a fork since may have been copied into
// the child before it was marked.
std::atomic<unsigned> forksUnderWay{0};
std::atomic<unsigned> forksEnded{0};

bool Markable(int fd) {
  return fd >= 0 && static_cast<size_t>(fd) < kMarkableDescriptors;
}

void BeforeFork() {
  forksUnderWay.fetch_add(1);
}

void AfterForkInParent() {
  forksEnded.fetch_add(1);
  forksUnderWay.fetch_sub(1);
}

// A descriptor that can be neither read, written nor locked, to stand in
// a number's place.
int OpenNothing() {
  return ::open("/", O_PATH | O_CLOEXEC);
}

// Runs in the child, where only async-signal-safe calls may be made.
void AfterForkInChild() {
  const int nothing = OpenNothing();
  const size_t words = wordsInUse.load();
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = marked[w].exchange(0);
    while (bits != 0) {
      const int bit = __builtin_ctzll(bits);
      bits &= bits - 1;
      const int fd = static_cast<int>(w * kBitsPerWord + static_cast<size_t>(bit));
      if (nothing < 0 || ::dup3(nothing, fd, O_CLOEXEC) < 0) ::close(fd);
    }
  }
  if (nothing >= 0) ::close(nothing);
  // The child has this one thread: no fork of its is under way.
  forksUnderWay.store(0);
}

// Registered once, at load; a library that is unloaded takes its handlers
// with it.
const bool registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;

// Whether a fork may have copied a descriptor made since `endedBefore`
// forks had ended.
bool ForkedSince(unsigned endedBefore) {
  return forksUnderWay.load() != 0 || forksEnded.load() != endedBefore;
}

// Opens the file open at `fd` anew, marked, on an open file that no child
// shares; -1 when it cannot.
int OpenAgainUnshared(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  char path[32];
  if (flags < 0 || std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd) < 0) return -1;
  for (;;) {
    const unsigned endedBefore = forksEnded.load();
    const int fresh = ::open(path, (flags & (O_ACCMODE | O_NONBLOCK | O_PATH)) | O_CLOEXEC);
    if (fresh < 0) return -1;
    Mark(fresh);
    if (!ForkedSince(endedBefore)) return fresh;
    CloseMarked(fresh);
  }
}

}  // namespace

void Mark(int fd) {
  (void)registered;
  if (!Markable(fd)) return;
  const size_t word = static_cast<size_t>(fd) / kBitsPerWord;
  marked[word].fetch_or(uint64_t{1} << (static_cast<size_t>(fd) % kBitsPerWord));
  size_t inUse = wordsInUse.load();
  while (inUse <= word && !wordsInUse.compare_exchange_weak(inUse, word + 1)) {
  }
}

void Unmark(int fd) {
  if (!Markable(fd)) return;
  const size_t word = static_cast<size_t>(fd) / kBitsPerWord;
  marked[word].fetch_and(~(uint64_t{1} << (static_cast<size_t>(fd) % kBitsPerWord)));
}

void CloseMarked(int fd) {
  if (fd < 0) return;
  const int nothing = OpenNothing();
  if (nothing >= 0) {
    (void)::dup3(nothing, fd, O_CLOEXEC);
    ::close(nothing);
  }
  Unmark(fd);
  ::close(fd);
}

int MakeMarked(const std::function<int()>& make) {
  const unsigned endedBefore = forksEnded.load();
  const int fd = make();
  if (fd < 0) return fd;
  const int error = errno;
  Mark(fd);
  // A child forked between the making and the mark shares the open file,
  // and would share any lock taken on it: the number gets an open file of
  // its own instead (the child's copy holds nothing). Where that cannot be
  // had, the descriptor stays as it is.
  if (ForkedSince(endedBefore)) {
    const int fresh = OpenAgainUnshared(fd);
    if (fresh >= 0) {
      (void)::dup3(fresh, fd, O_CLOEXEC);
      CloseMarked(fresh);
    }
  }
  errno = error;
  return fd;
}

}  // namespace projectdb
