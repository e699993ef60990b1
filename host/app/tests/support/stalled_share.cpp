#include "stalled_share.h"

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
// Nodes of files made in the share are numbered from here.
constexpr std::uint64_t kFirstMadeNode = 3;
constexpr const char* kFileName = "stalled.bin";
// The kernel hands over a whole request per read; it refuses a buffer
// below this, and none of our requests comes near it.
constexpr size_t kRequestBuffer = 1 << 17;
// The kernel may keep names and attributes for the whole test.
constexpr std::uint64_t kValidSeconds = 3600;

std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A made file is empty: none of its writes is ever answered.
fuse_attr AttrOf(std::uint64_t node, std::uint64_t fileSize) {
  fuse_attr attr{};
  attr.ino = node;
  attr.nlink = node == kRootNode ? 2 : 1;
  if (node == kRootNode) {
    attr.mode = S_IFDIR | 0777;
  } else if (node == kFileNode) {
    attr.mode = S_IFREG | 0444;
    attr.size = fileSize;
    attr.blocks = (fileSize + 511) / 512;
  } else {
    attr.mode = S_IFREG | 0644;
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

StalledShare::StalledShare(const std::filesystem::path& mountPoint, std::uint64_t fileSize)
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

StalledShare::~StalledShare() {
  if (stopEvent_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  }
  if (server_.joinable()) server_.join();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

std::string StalledShare::StalledFile() const {
  return (mountPoint_ / kFileName).string();
}

std::string StalledShare::Folder() const {
  return mountPoint_.string() + "/";
}

int StalledShare::WritesHeld() const {
  std::lock_guard hold(lock_);
  return static_cast<int>(writesHeld_.size());
}

std::set<std::string> StalledShare::FilesMade() const {
  std::lock_guard hold(lock_);
  std::set<std::string> names;
  for (const auto& [node, name] : made_) names.insert(name);
  return names;
}

std::vector<std::string> StalledShare::Launcher() const {
  return {"/usr/bin/nsenter",
          "--mount=/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(serverTask_) + "/ns/mnt",
          "--"};
}

int StalledShare::Mount() {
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

void StalledShare::Serve(int device) {
  std::vector<char> buffer(kRequestBuffer);
  std::uint64_t nextNode = kFirstMadeNode;
  // The node of a name in the share's folder, 0 when there is none.
  const auto NodeNamed = [this](const char* name) -> std::uint64_t {
    if (std::strcmp(name, kFileName) == 0) return kFileNode;
    std::lock_guard hold(lock_);
    for (const auto& [node, made] : made_) {
      if (made == name) return node;
    }
    return 0;
  };
  const auto EntryOf = [this](std::uint64_t node) {
    fuse_entry_out out{};
    out.nodeid = node;
    // Made files come and go: the kernel asks again each time.
    const std::uint64_t valid = node < kFirstMadeNode ? kValidSeconds : 0;
    out.entry_valid = valid;
    out.attr_valid = valid;
    out.attr = AttrOf(node, fileSize_);
    return out;
  };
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
        const std::uint64_t node = in.nodeid == kRootNode ? NodeNamed(body) : 0;
        if (node == 0) {
          Answer(device, in.unique, ENOENT);
          break;
        }
        const fuse_entry_out out = EntryOf(node);
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_CREATE: {
        fuse_create_in create{};
        std::memcpy(&create, body, sizeof create);
        const std::string name = body + sizeof create;
        if (in.nodeid != kRootNode || NodeNamed(name.c_str()) != 0) {
          Answer(device, in.unique, EEXIST);
          break;
        }
        std::uint64_t node = 0;
        {
          std::lock_guard hold(lock_);
          node = nextNode++;
          made_[node] = name;
        }
        struct {
          fuse_entry_out entry;
          fuse_open_out open;
        } out{EntryOf(node), {}};
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_WRITE: {
        std::lock_guard hold(lock_);
        writesHeld_.insert(in.unique);  // never answered, unless its writer is being killed
        break;
      }
      case FUSE_INTERRUPT: {
        fuse_interrupt_in interrupt{};
        std::memcpy(&interrupt, body, sizeof interrupt);
        std::lock_guard hold(lock_);
        // A write is let go with EINTR; an interrupted read stays held, as
        // on a hung share (its reader can be killed anyway).
        if (writesHeld_.erase(interrupt.unique) != 0) Answer(device, interrupt.unique, EINTR);
        break;
      }
      case FUSE_UNLINK: {
        std::lock_guard hold(lock_);
        const auto it =
            std::find_if(made_.begin(), made_.end(), [&](const auto& m) { return m.second == body; });
        if (in.nodeid != kRootNode || it == made_.end()) {
          Answer(device, in.unique,
                 in.nodeid == kRootNode && std::strcmp(body, kFileName) == 0 ? EPERM : ENOENT);
          break;
        }
        made_.erase(it);
        Answer(device, in.unique, 0);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr_valid = in.nodeid < kFirstMadeNode ? kValidSeconds : 0;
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
          Answer(device, in.unique, 0);  // an empty folder, or a made file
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
        break;  // no answer is due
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
