#include "ipc/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace panehost::ipc {
namespace {

// Only the creating user may open a block: the parent runs as that user.
constexpr mode_t kBlockMode = 0600;

std::string ShmPath(const std::string& name) {
  return "/" + name;
}

// Unlinks block `name` without allocating: it runs in a handle's
// destructor and in an ending process, whatever memory is left. A name
// too long for a shared-memory object names none.
void UnlinkBlock(const std::string& name) noexcept {
  char path[NAME_MAX + 2];
  if (name.size() + 2 > sizeof path) return;
  path[0] = '/';
  name.copy(path + 1, name.size());
  path[name.size() + 1] = '\0';
  ::shm_unlink(path);
}

// The names of the blocks this process has made and not closed, so that an
// ending process can unlink them all, also those a thread is still writing.
// Held only around shm_open, shm_unlink and the reserve's open and
// close, which never wait.
struct MadeNames {
  std::mutex lock;
  std::multiset<std::string> names;
  bool closed = false;
};

MadeNames& Made() {
  static MadeNames made;
  return made;
}

// The descriptor set aside for opening received blocks; -1 while spent.
// Changed only under Made().lock, which the host's sends take around
// shm_open, so a number it frees goes to a received block and not to them.
int gReserveFd = -1;

// Sets the reserve aside when it is spent; whether it is held. Under Made().lock.
bool TakeReserveLocked() {
  if (gReserveFd < 0) gReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return gReserveFd >= 0;
}

// Takes every byte of the block from the file system; an errno value, 0
// when all of them are the block's.
int ReserveBytes(int fd, size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != EINTR) return error;
  }
}

}  // namespace

SharedBlockHandle::SharedBlockHandle(SharedBlockHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {
  other.name_.clear();
}

SharedBlockHandle& SharedBlockHandle::operator=(SharedBlockHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

void SharedBlockHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) {
    MadeNames& made = Made();
    std::lock_guard hold(made.lock);
    // Unlinked already by an ending process: the name may be someone else's now.
    if (const auto it = made.names.find(name_); it != made.names.end()) {
      made.names.erase(it);
      UnlinkBlock(name_);
    }
  }
  fd_ = -1;
  name_.clear();
}

void UnlinkAllBlocksBeforeTermination() {
  MadeNames& made = Made();
  std::lock_guard hold(made.lock);
  made.closed = true;
  for (const std::string& name : made.names) UnlinkBlock(name);
  made.names.clear();
}

CreateResult CreateSharedBlock(const std::string& name, size_t size) {
  CreateResult result;
  MadeNames& made = Made();
  std::unique_lock hold(made.lock);
  if (made.closed) {
    result.error = ECANCELED;
    return result;
  }
  // Room for the name first: once the block exists, recording it and
  // handing it over cannot fail.
  std::multiset<std::string>::node_type node;
  std::string handleName;
  try {
    std::multiset<std::string> one;
    one.insert(name);
    node = one.extract(one.begin());
    handleName = name;
  } catch (const std::bad_alloc&) {
    result.error = ENOMEM;
    return result;
  }
  const int fd = ::shm_open(ShmPath(name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kBlockMode);
  if (fd < 0) {
    result.status = errno == EEXIST ? CreateStatus::NameTaken : CreateStatus::Failed;
    result.error = errno;
    return result;
  }
  made.names.insert(std::move(node));
  hold.unlock();
  // From here on the name is ours; the handle unlinks it on every failure.
  SharedBlockHandle block(fd, std::move(handleName));
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    result.error = errno;
    return result;
  }
  // tmpfs grants a block's bytes only when they are first written (or
  // mapped and touched), so a full file system would show only then: as a
  // failed write, or as SIGBUS in whoever maps the block. Reserving every
  // byte now makes a block that exists one that can be wholly written.
  if (const int error = ReserveBytes(fd, size); error != 0) {
    result.error = error;
    return result;
  }
  result.status = CreateStatus::Created;
  result.block = std::move(block);
  return result;
}

std::optional<WritableBlockView> WritableBlockView::Map(const SharedBlockHandle& block, size_t size) {
  if (!block.IsOpen() || size == 0) return std::nullopt;
  // The whole block is written at once, so its pages are faulted in by one call.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, block.Descriptor(), 0);
  if (p == MAP_FAILED) return std::nullopt;
  return WritableBlockView(static_cast<uint8_t*>(p), size);
}

WritableBlockView::WritableBlockView(WritableBlockView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

WritableBlockView::~WritableBlockView() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

bool ReserveDescriptorForReceiving() {
  MadeNames& made = Made();
  std::lock_guard hold(made.lock);
  return TakeReserveLocked();
}

bool IsOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

std::optional<ReadOnlyBlock> ReadOnlyBlock::Open(const std::string& name, int* error) {
  const std::string path = ShmPath(name);
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::shm_open(path.c_str(), kFlags, 0);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return Adopt(fd, error);
  // The reserve's number is given up for the block under the lock the
  // host's own sends take to make a block, so they cannot take it first.
  // Unless a block now holds it, it is set aside again before the lock is
  // let go, whatever kept the block from opening: a name that holds no
  // block must not leave the next one without a descriptor.
  MadeNames& made = Made();
  std::lock_guard hold(made.lock);
  if (gReserveFd >= 0) {
    ::close(gReserveFd);
    gReserveFd = -1;
  }
  std::optional<ReadOnlyBlock> block = Adopt(::shm_open(path.c_str(), kFlags, 0), error);
  if (!block) TakeReserveLocked();
  return block;
}

std::optional<ReadOnlyBlock> ReadOnlyBlock::Adopt(int fd, int* error) {
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  struct stat st {};
  const bool isBlock = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
  if (!isBlock) {
    if (error != nullptr) *error = kNoBlockError;
    ::close(fd);
    return std::nullopt;
  }
  return ReadOnlyBlock(fd, static_cast<uint64_t>(st.st_size));
}

ReadOnlyBlock::ReadOnlyBlock(ReadOnlyBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyBlock::~ReadOnlyBlock() {
  if (fd_ < 0) return;
  ::close(fd_);
  // The number just given back is the reserve's again when it was spent,
  // before the host's own sends can take it.
  MadeNames& made = Made();
  std::lock_guard hold(made.lock);
  TakeReserveLocked();
}

size_t ReadOnlyBlock::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace panehost::ipc
