#include "stalled_read_mount.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

namespace testsupport {

namespace {

constexpr std::uint64_t kRootNode = FUSE_ROOT_ID;
constexpr std::uint64_t kFileNode = 2;
constexpr const char* kFileName = "stalled.bin";
// The kernel hands over a whole request per read; it refuses a buffer
// below this, and none of our requests comes near it.
constexpr size_t kRequestBuffer = 1 << 17;
// The kernel may keep names and attributes for the whole test.
constexpr std::uint64_t kValidSeconds = 3600;

std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

fuse_attr AttrOf(std::uint64_t node, std::uint64_t fileSize) {
  fuse_attr attr{};
  attr.ino = node;
  attr.nlink = node == kRootNode ? 2 : 1;
  if (node == kRootNode) {
    attr.mode = S_IFDIR | 0755;
  } else {
    attr.mode = S_IFREG | 0444;
    attr.size = fileSize;
    attr.blocks = (fileSize + 511) / 512;
  }
  attr.blksize = 4096;
  return attr;
}

// Writes one answer: the header and `body`, or the error alone.
void Answer(int device, std::uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
  fuse_out_header header{};
  header.len = static_cast<std::uint32_t>(sizeof header + (error == 0 ? size : 0));
  header.error = -error;
  header.unique = unique;
  std::vector<char> out(reinterpret_cast<const char*>(&header),
                        reinterpret_cast<const char*>(&header) + sizeof header);
  if (error == 0 && size > 0) {
    out.insert(out.end(), static_cast<const char*>(body), static_cast<const char*>(body) + size);
  }
  // An answer the kernel no longer waits for (its caller has gone) is
  // refused; that is no fault here.
  [[maybe_unused]] const ssize_t written = ::write(device, out.data(), out.size());
}

}  // namespace

StalledReadMount::StalledReadMount(const std::filesystem::path& mountPoint, std::uint64_t fileSize)
    : mountPoint_(mountPoint), fileSize_(fileSize) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent_ < 0) {
    why_ = Failed("eventfd");
    return;
  }
  std::promise<std::string> mounted;
  std::future<std::string> outcome = mounted.get_future();
  server_ = std::thread([this, &mounted] {
    const int device = Mount();
    serverTask_ = ::gettid();
    mounted.set_value(why_);
    if (device >= 0) Serve(device);
  });
  why_ = outcome.get();
  available_ = why_.empty();
}

StalledReadMount::~StalledReadMount() {
  if (stopEvent_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  }
  if (server_.joinable()) server_.join();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

std::string StalledReadMount::StalledFile() const {
  return (mountPoint_ / kFileName).string();
}

std::vector<std::string> StalledReadMount::Launcher() const {
  return {"/usr/bin/nsenter",
          "--mount=/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(serverTask_) + "/ns/mnt",
          "--"};
}

int StalledReadMount::Mount() {
  // A namespace for this thread alone (mount namespaces belong to a task),
  // whose mounts do not travel back to the test's.
  if (::unshare(CLONE_NEWNS) != 0) {
    why_ = Failed("a mount namespace of our own");
    return -1;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_ = Failed("private mounts");
    return -1;
  }
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    why_ = Failed("/dev/fuse");
    return -1;
  }
  const std::string options = "fd=" + std::to_string(device) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid());
  if (::mount("stalled", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = Failed("mounting a FUSE file system");
    ::close(device);
    return -1;
  }
  return device;
}

void StalledReadMount::Serve(int device) {
  std::vector<char> buffer(kRequestBuffer);
  for (;;) {
    pollfd fds[2] = {{device, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    const ssize_t got = ::read(device, buffer.data(), buffer.size());
    if (got < 0) {
      // The request was withdrawn before we took it.
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
      break;
    }
    if (static_cast<size_t>(got) < sizeof(fuse_in_header)) continue;
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* body = buffer.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        std::memcpy(&init, body, std::min(sizeof init, static_cast<size_t>(got) - sizeof in));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        // Reads go out in the background while the reader waits for its
        // pages, as on a network share: the reader can still be killed.
        out.flags = FUSE_ASYNC_READ;
        out.max_write = 4096;
        out.time_gran = 1;
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        if (in.nodeid != kRootNode || std::strcmp(body, kFileName) != 0) {
          Answer(device, in.unique, ENOENT);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = kFileNode;
        out.entry_valid = kValidSeconds;
        out.attr_valid = kValidSeconds;
        out.attr = AttrOf(kFileNode, fileSize_);
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr_valid = kValidSeconds;
        out.attr = AttrOf(in.nodeid, fileSize_);
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        // Else each open would drop the cached pages first, and wait for
        // the page a held read keeps locked.
        out.open_flags = FOPEN_KEEP_CACHE;
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ:
        if (in.nodeid == kFileNode) {
          ++readsHeld_;  // never answered
        } else {
          Answer(device, in.unique, 0);  // an empty folder
        }
        break;
      case FUSE_READDIR:
        Answer(device, in.unique, 0);
        break;
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
        Answer(device, in.unique, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        // No answer is due; an interrupted read stays held, as on a hung share.
        break;
      default:
        Answer(device, in.unique, ENOSYS);
        break;
    }
  }
  // The last descriptor of the connection going aborts it: every read
  // still held fails at once.
  ::close(device);
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
