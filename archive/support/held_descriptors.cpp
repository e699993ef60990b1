#include "support/held_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace datamend {
namespace {

// One bit a descriptor number, up to the system's default ceiling on them
// (fs.nr_open); the pages of a set are taken only where numbers are
// marked. A number beyond it (a process whose limit was raised past the
// default and that holds that many files) goes unmarked.
constexpr size_t kMarkableDescriptors = size_t{1} << 20;
constexpr size_t kBitsPerWord = 64;
constexpr size_t kWords = kMarkableDescriptors / kBitsPerWord;

// The numbers the library holds.
std::atomic<uint64_t> marked[kWords];
// Of those, the ones given up while a fork was under way: open on nothing
// until no fork is under way. At most kMostDeferred of them, so that a fork
// that never ends (a caller's fork handler that waits for ever) does not
// take the process's descriptors one by one; past that, a descriptor given
// up is closed at once.
constexpr size_t kMostDeferred = 256;
std::atomic<uint64_t> deferred[kWords];
std::atomic<size_t> deferredCount{0};
// One past the highest word that was ever marked, so that a walk looks at
// no more of the sets than it must.
std::atomic<size_t> wordsInUse{0};

// The number each open under way is to get (plus one; 0 where a place is
// free): the lowest one free as the open begins, reserved from before the
// open until the mark, so that no moment passes in which the open's
// descriptor exists and a fork would not find its number. The open gets
// it unless another thread takes or frees a descriptor in between; then
// that number may be another's (the caller's own file), so a child gives
// up a reserved number only where it holds what an open of the library
// gives (below), and the place takes the number the open did get as soon
// as the open returns.
constexpr size_t kReservations = 64;
std::atomic<int> reserved[kReservations];

// The forks of this process from the first of their handlers to the last.
// The system copies the descriptors and the memory of the child in between,
// one after the other: a fork under way may have copied a descriptor and
// not yet the memory that marks it.
std::atomic<unsigned> forksUnderWay{0};

struct Bit {
  size_t word;
  uint64_t mask;
};

bool Markable(int fd) {
  return fd >= 0 && static_cast<size_t>(fd) < kMarkableDescriptors;
}

Bit BitOf(int fd) {
  const auto n = static_cast<size_t>(fd);
  return {n / kBitsPerWord, uint64_t{1} << (n % kBitsPerWord)};
}

int NumberOf(size_t word, uint64_t bits) {
  return static_cast<int>(word * kBitsPerWord + static_cast<size_t>(__builtin_ctzll(bits)));
}

void Mark(int fd) {
  if (!Markable(fd)) return;
  const Bit bit = BitOf(fd);
  marked[bit.word].fetch_or(bit.mask);
  size_t inUse = wordsInUse.load();
  while (inUse <= bit.word && !wordsInUse.compare_exchange_weak(inUse, bit.word + 1)) {
  }
}

void Unmark(int fd) {
  if (!Markable(fd)) return;
  const Bit bit = BitOf(fd);
  marked[bit.word].fetch_and(~bit.mask);
}

// A descriptor that can be neither read, written nor locked, nor serve as
// the folder of a relative name, to stand in a number's place.
int OpenNothing() {
  return ::open("/dev/null", O_PATH | O_CLOEXEC);
}

// Reserves the lowest number free for the open that comes while it lives.
// The number is held open on nothing while a place is taken for it, so
// from then on a fork finds it reserved whatever stands there; then it is
// freed for the open. Takes no place when every place is taken or no
// descriptor is to be had.
class TReservedNumber {
 public:
  TReservedNumber() {
    const int number = OpenNothing();
    if (number < 0) return;
    for (place_ = 0; place_ < kReservations; ++place_) {
      int free = 0;
      if (reserved[place_].compare_exchange_strong(free, number + 1)) break;
    }
    ::close(number);
  }
  ~TReservedNumber() {
    if (place_ < kReservations) reserved[place_].store(0);
  }
  // The open is over and got `fd`, which from now on is the number to
  // give up in a child rather than the one foreseen.
  void Got(int fd) {
    if (place_ < kReservations) reserved[place_].store(fd >= 0 ? fd + 1 : 0);
  }
  TReservedNumber(const TReservedNumber&) = delete;
  TReservedNumber& operator=(const TReservedNumber&) = delete;

 private:
  size_t place_ = kReservations;
};

// Closes the numbers given up meanwhile, once no fork is under way. Each
// is open on nothing by then, so a fork that starts meanwhile copies
// nothing of use whatever it finds.
void CloseDeferred() {
  if (deferredCount.load() == 0 || forksUnderWay.load() != 0) return;
  const size_t words = wordsInUse.load();
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = deferred[w].exchange(0);
    while (bits != 0) {
      const int fd = NumberOf(w, bits);
      bits &= bits - 1;
      Unmark(fd);
      ::close(fd);
      deferredCount.fetch_sub(1);
    }
  }
}

void BeforeFork() {
  forksUnderWay.fetch_add(1);
}

void AfterForkInParent() {
  if (forksUnderWay.fetch_sub(1) == 1) CloseDeferred();
}

// Gives up `fd` in the child: open on `nothing` from now on, or closed
// when there is no such thing or the number is to be closed anyway.
void GiveUpInChild(int fd, int nothing, bool close) {
  // A number that the child does not hold may be marked or reserved
  // (marked in the parent after the descriptors were copied, or an open's
  // that had not yet begun); `nothing` may have taken it.
  if (fd == nothing) return;
  if (close || nothing < 0 || ::dup3(nothing, fd, O_CLOEXEC) < 0) ::close(fd);
}

// Whether the child's descriptor `fd` may be what an open of the library
// gave: every one of those is close-on-exec, and a file or a folder. A
// number foreseen for an open that has not yet returned may hold the
// caller's own descriptor instead (another thread took the number first),
// which the child must keep; what fails this test is certainly the
// caller's.
bool MayBeTheLibrarys(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  struct stat st {};
  return flags >= 0 && (flags & FD_CLOEXEC) != 0 && ::fstat(fd, &st) == 0 &&
         (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Runs in the child, where only async-signal-safe calls may be made. The
// child has the one thread that forked; whatever the others held is given
// up here, and so is what that thread holds (a fork from a signal handler
// that interrupted the library), which it then gives up again as usual.
void AfterForkInChild() {
  const int nothing = OpenNothing();
  const size_t words = wordsInUse.load();
  for (size_t w = 0; w < words; ++w) {
    uint64_t bits = marked[w].exchange(0);
    const uint64_t given = deferred[w].exchange(0);
    while (bits != 0) {
      const int fd = NumberOf(w, bits);
      const uint64_t mask = bits & (~bits + 1);
      bits &= bits - 1;
      GiveUpInChild(fd, nothing, (given & mask) != 0);
    }
  }
  // What opens under way have got, or will: the open may have put its
  // descriptor there before it could mark it.
  for (std::atomic<int>& place : reserved) {
    const int number = place.exchange(0) - 1;
    if (number >= 0 && MayBeTheLibrarys(number)) GiveUpInChild(number, nothing, false);
  }
  if (nothing >= 0) ::close(nothing);
  deferredCount.store(0);
  forksUnderWay.store(0);
}

// Registered once, at load; a library that is unloaded takes its handlers
// with it.
const bool registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;

}  // namespace

int OpenMarked(const std::function<int()>& open) {
  (void)registered;
  TReservedNumber reservation;
  const int fd = open();
  const int error = errno;
  reservation.Got(fd);
  Mark(fd);
  errno = error;
  return fd;
}

void CloseMarked(int fd) {
  if (fd < 0) return;
  const int error = errno;
  // The open file leaves the number first: a fork from now on copies
  // nothing of use, whatever it finds marked.
  const int nothing = OpenNothing();
  const bool standIn = nothing >= 0 && ::dup3(nothing, fd, O_CLOEXEC) >= 0;
  if (nothing >= 0) ::close(nothing);
  if (standIn && forksUnderWay.load() != 0 && Markable(fd) && deferredCount.load() < kMostDeferred) {
    // A fork under way may have copied the descriptor before it was
    // replaced; its child finds the number marked only while it is.
    const Bit bit = BitOf(fd);
    deferredCount.fetch_add(1);  // counted before it can be found, and so closed
    deferred[bit.word].fetch_or(bit.mask);
    // The last fork may have ended before it could see this one.
    CloseDeferred();
  } else {
    Unmark(fd);
    ::close(fd);
  }
  errno = error;
}

}  // namespace datamend
