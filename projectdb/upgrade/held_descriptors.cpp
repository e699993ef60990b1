#include "upgrade/held_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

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

// Held while a descriptor is made and marked, and by a fork while it runs.
std::mutex makingLock;

bool Markable(int fd) {
  return fd >= 0 && static_cast<size_t>(fd) < kMarkableDescriptors;
}

void BeforeFork() {
  makingLock.lock();
}

void AfterForkInParent() {
  makingLock.unlock();
}

// A descriptor that can be neither read, written nor locked, to stand in
// a number's place.
int OpenNothing() {
  return ::open("/", O_PATH | O_CLOEXEC);
}

// Runs in the child, where only async-signal-safe calls may be made.
void AfterForkInChild() {
  const int nothing = OpenNothing();
  const size_t words = wordsInUse.load(std::memory_order_relaxed);
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = marked[w].exchange(0, std::memory_order_relaxed);
    while (bits != 0) {
      const int bit = __builtin_ctzll(bits);
      bits &= bits - 1;
      const int fd = static_cast<int>(w * kBitsPerWord + static_cast<size_t>(bit));
      if (nothing < 0 || ::dup3(nothing, fd, O_CLOEXEC) < 0) ::close(fd);
    }
  }
  if (nothing >= 0) ::close(nothing);
  makingLock.unlock();
}

// Registered once, at load; a library that is unloaded takes its handlers
// with it.
const bool registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;

}  // namespace

void Mark(int fd) {
  (void)registered;
  if (!Markable(fd)) return;
  const size_t word = static_cast<size_t>(fd) / kBitsPerWord;
  marked[word].fetch_or(uint64_t{1} << (static_cast<size_t>(fd) % kBitsPerWord), std::memory_order_relaxed);
  size_t inUse = wordsInUse.load(std::memory_order_relaxed);
  while (inUse <= word && !wordsInUse.compare_exchange_weak(inUse, word + 1, std::memory_order_relaxed)) {
  }
}

void Unmark(int fd) {
  if (!Markable(fd)) return;
  const size_t word = static_cast<size_t>(fd) / kBitsPerWord;
  marked[word].fetch_and(~(uint64_t{1} << (static_cast<size_t>(fd) % kBitsPerWord)), std::memory_order_relaxed);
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
  const std::lock_guard<std::mutex> making(makingLock);
  const int fd = make();
  const int error = errno;
  Mark(fd);
  errno = error;
  return fd;
}

}  // namespace projectdb
