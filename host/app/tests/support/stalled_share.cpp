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
constexpr std::uint32_t kMadeFileMode = 0644;

std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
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

StalledShare::StalledShare(const std::filesystem::path& mountPoint, std::uint64_t fileSize, Writes writes)
    : mountPoint_(mountPoint), fileSize_(fileSize), writes_(writes), nextNode_(kFirstMadeNode) {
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
  for (const auto& [name, node] : names_) names.insert(name);
  return names;
}

void StalledShare::Put(const std::string& name, const std::string& content) {
  std::lock_guard hold(lock_);
  if (const auto it = names_.find(name); it != names_.end()) {
    files_[it->second].content = content;
    return;
  }
  const std::uint64_t node = nextNode_++;
  files_[node] = File{content, kMadeFileMode, 1};
  names_[name] = node;
}

std::optional<std::string> StalledShare::Content(const std::string& name) const {
  std::lock_guard hold(lock_);
  const auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return files_.at(it->second).content;
}

void StalledShare::SlowDown(Step step, std::chrono::milliseconds delay) {
  std::lock_guard hold(lock_);
  delays_[step] = delay;
}

int StalledShare::StepsHeld(Step step) const {
  std::lock_guard hold(lock_);
  return static_cast<int>(
      std::count_if(slow_.begin(), slow_.end(), [step](const Slow& s) { return s.step == step; }));
}

std::uint64_t StalledShare::NodeNamed(const std::string& name) const {
  if (name == kFileName) return kFileNode;
  const auto it = names_.find(name);
  return it == names_.end() ? 0 : it->second;
}

void StalledShare::DropName(const std::string& name) {
  const auto it = names_.find(name);
  if (it == names_.end()) return;
  File& file = files_[it->second];
  if (--file.links == 0) files_.erase(it->second);
  names_.erase(it);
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
  // Called with lock_ held, as is everything below that looks at the files.
  const auto AttrOf = [this](std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    if (node == kRootNode) {
      attr.mode = S_IFDIR | 0777;
      attr.nlink = 2;
    } else if (node == kFileNode) {
      attr.mode = S_IFREG | 0444;
      attr.nlink = 1;
      attr.size = fileSize_;
    } else if (const auto it = files_.find(node); it != files_.end()) {
      attr.mode = S_IFREG | it->second.mode;
      attr.nlink = it->second.links;
      attr.size = it->second.content.size();
    } else {
      attr.mode = S_IFREG | kMadeFileMode;  // its last name is gone; it is still open
    }
    attr.blocks = (attr.size + 511) / 512;
    attr.blksize = 4096;
    return attr;
  };
  const auto EntryOf = [&AttrOf](std::uint64_t node) {
    fuse_entry_out out{};
    out.nodeid = node;
    // Made files come and go: the kernel asks again each time.
    const std::uint64_t valid = node < kFirstMadeNode ? kValidSeconds : 0;
    out.entry_valid = valid;
    out.attr_valid = valid;
    out.attr = AttrOf(node);
    return out;
  };
  const auto AttrAnswer = [&AttrOf](std::uint64_t node) {
    fuse_attr_out out{};
    out.attr_valid = node < kFirstMadeNode ? kValidSeconds : 0;
    out.attr = AttrOf(node);
    return out;
  };
  // Answers a step of putting a file in place now, or at its time when
  // it is slow; `answer` does the step and answers it.
  const auto StepAnswer = [this](Step step, std::function<void()> answer) {
    const auto delay = delays_.find(step);
    if (delay == delays_.end() || delay->second.count() == 0) {
      answer();
    } else {
      slow_.push_back({std::chrono::steady_clock::now() + delay->second, step, std::move(answer)});
    }
  };
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard hold(lock_);
      const auto now = std::chrono::steady_clock::now();
      // The slow steps whose time has come, in the order they came.
      for (auto it = slow_.begin(); it != slow_.end();) {
        if (it->due <= now) {
          it->answer();
          it = slow_.erase(it);
        } else {
          ++it;
        }
      }
      for (const Slow& s : slow_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.due - now).count();
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
    }
    pollfd fds[2] = {{device, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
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
    std::lock_guard hold(lock_);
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
        if (in.nodeid != kRootNode || NodeNamed(name) != 0) {
          Answer(device, in.unique, EEXIST);
          break;
        }
        const std::uint64_t node = nextNode_++;
        files_[node] = File{"", create.mode & 07777, 1};
        names_[name] = node;
        struct {
          fuse_entry_out entry;
          fuse_open_out open;
        } out{EntryOf(node), {}};
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_WRITE: {
        if (writes_ == Writes::kHeld) {
          writesHeld_.insert(in.unique);  // never answered, unless its writer is being killed
          break;
        }
        fuse_write_in write{};
        std::memcpy(&write, body, sizeof write);
        const auto it = files_.find(in.nodeid);
        if (it == files_.end()) {
          Answer(device, in.unique, EIO);
          break;
        }
        std::string& content = it->second.content;
        if (content.size() < write.offset + write.size) content.resize(write.offset + write.size);
        content.replace(write.offset, write.size, body + sizeof write, write.size);
        fuse_write_out out{};
        out.size = write.size;
        Answer(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_INTERRUPT: {
        fuse_interrupt_in interrupt{};
        std::memcpy(&interrupt, body, sizeof interrupt);
        // A write is let go with EINTR; an interrupted read stays held, as
        // on a hung share (its reader can be killed anyway), and a slow
        // step is answered at its time.
        if (writesHeld_.erase(interrupt.unique) != 0) Answer(device, interrupt.unique, EINTR);
        break;
      }
      case FUSE_UNLINK: {
        const std::string name = body;
        if (in.nodeid != kRootNode || NodeNamed(name) == 0) {
          Answer(device, in.unique, ENOENT);
        } else if (name == kFileName) {
          Answer(device, in.unique, EPERM);
        } else {
          DropName(name);
          Answer(device, in.unique, 0);
        }
        break;
      }
      case FUSE_SETATTR: {
        fuse_setattr_in setattr{};
        std::memcpy(&setattr, body, sizeof setattr);
        const std::uint64_t node = in.nodeid;
        StepAnswer(Step::kChangeAttributes, [this, device, unique = in.unique, node, setattr, &AttrAnswer] {
          if (const auto it = files_.find(node); it != files_.end()) {
            if ((setattr.valid & FATTR_MODE) != 0) it->second.mode = setattr.mode & 07777;
            if ((setattr.valid & FATTR_SIZE) != 0) it->second.content.resize(setattr.size);
          }
          const fuse_attr_out out = AttrAnswer(node);
          Answer(device, unique, 0, &out, sizeof out);
        });
        break;
      }
      case FUSE_FSYNC:
        StepAnswer(Step::kSync, [device, unique = in.unique] { Answer(device, unique, 0); });
        break;
      case FUSE_LINK: {
        fuse_link_in link{};
        std::memcpy(&link, body, sizeof link);
        const std::string name = body + sizeof link;
        StepAnswer(Step::kLink, [this, device, unique = in.unique, node = link.oldnodeid, name, &EntryOf] {
          const auto it = files_.find(node);
          if (it == files_.end()) {
            Answer(device, unique, ENOENT);
          } else if (NodeNamed(name) != 0) {
            Answer(device, unique, EEXIST);
          } else {
            ++it->second.links;
            names_[name] = node;
            const fuse_entry_out out = EntryOf(node);
            Answer(device, unique, 0, &out, sizeof out);
          }
        });
        break;
      }
      case FUSE_RENAME:
      case FUSE_RENAME2: {
        const size_t head = in.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in);
        const std::string from = body + head;
        const std::string to = body + head + from.size() + 1;
        StepAnswer(Step::kRename, [this, device, unique = in.unique, from, to] {
          const auto it = names_.find(from);
          if (it == names_.end() || to == kFileName) {
            Answer(device, unique, it == names_.end() ? ENOENT : EPERM);
            return;
          }
          const std::uint64_t node = it->second;
          if (from != to) {
            DropName(to);
            names_.erase(from);
            names_[to] = node;
          }
          Answer(device, unique, 0);
        });
        break;
      }
      case FUSE_GETATTR: {
        const fuse_attr_out out = AttrAnswer(in.nodeid);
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
      case FUSE_READ: {
        if (in.nodeid == kFileNode) {
          ++readsHeld_;  // never answered
          break;
        }
        fuse_read_in read{};
        std::memcpy(&read, body, sizeof read);
        const auto it = files_.find(in.nodeid);
        const std::string none;
        const std::string& content = it == files_.end() ? none : it->second.content;
        const size_t from = std::min<size_t>(read.offset, content.size());
        const size_t size = std::min<size_t>(read.size, content.size() - from);
        Answer(device, in.unique, 0, content.data() + from, size);
        break;
      }
      case FUSE_READDIR:
        Answer(device, in.unique, 0);  // an empty folder to whoever lists it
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
