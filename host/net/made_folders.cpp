#include "net/made_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "net/closed_to_others.h"
#include "net/system_failure.h"

namespace net {
namespace {

constexpr mode_t kNewFolderMode = 0777;  // narrowed by the process umask, as any new folder
// A folder looked into, never read: one the user may only pass through will do.
constexpr int kHoldFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// A name looked at as it is: a link is held itself, never followed.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// The longest link text read: the system's own bound on a path.
constexpr std::size_t kLongestLink = 4096;
// Someone who may write a folder can make and remove a name in it again
// and again between our look and our mkdir; this many times, and the walk
// gives up rather than loop for as long as they like.
constexpr int kMostNameRaces = 8;
// The first room for made folders; it doubles as it fills.
constexpr std::size_t kFirstMadeRoom = 16;

// The folders made and neither removed nor kept yet, keyed in the order
// they were made: a folder is always made after the one it lies in, so
// the highest key first is deepest first.
struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, TMadeFolder> folders;
  std::uint64_t lastKey = 0;
  bool closed = false;
  // Walks between a mkdirat and the recording of its folder: an end waits
  // for them, so that no folder made is on nobody's list.
  int making = 0;
  // An end holds the folders it took; what it could not remove it gives
  // back, for their downloads to remove.
  bool endHolding = false;
  std::condition_variable changed;
};

Registry& Folders() {
  static Registry registry;
  return registry;
}

// The first `length` characters of `path`, for a failure's message only:
// formed on every step, they would cost the square of the depth.
[[noreturn]] void FailAt(int error, const std::string& path, std::size_t length) {
  ThrowSystemError(error, path.substr(0, length));
}

// Holds `fd`, or throws the error of the call that made it for the first
// `length` characters of `path`.
THeldFolderPtr Hold(int fd, const std::string& path, std::size_t length) {
  if (fd < 0) FailAt(errno, path, length);
  try {
    return std::make_shared<const THeldFolder>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// What became of a folder made, after an attempt to remove it.
enum class Removal {
  kSettled,  // removed, or no longer the folder made: nothing more to do
  kFailed,   // still there (not empty, or the file system refused): try again later
};

// Removes `folder` from the folder held at `madeInFd` while it is empty
// and still the folder made: the same device and inode under its name
// there. The name's own link is never followed, and rmdir removes no
// other kind of entry. Needs no memory, and no path resolves again.
Removal RemoveIfStillMade(int madeInFd, const TMadeFolder& folder) {
  struct stat st {};
  if (::fstatat(madeInFd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Removal::kSettled : Removal::kFailed;
  }
  if (!S_ISDIR(st.st_mode) || st.st_dev != folder.device || st.st_ino != folder.inode)
    return Removal::kSettled;
  if (::unlinkat(madeInFd, folder.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
    return Removal::kSettled;
  return Removal::kFailed;
}

// A mkdirat and the recording of what it made, marked under way so that
// an end waits for both; none begins once an end has looked.
class TMaking {
 public:
  explicit TMaking(const std::string& name) : registry_(Folders()) {
    std::lock_guard hold(registry_.lock);
    if (registry_.closed) ThrowSystemError(ECANCELED, name);
    ++registry_.making;
  }
  ~TMaking() {
    {
      std::lock_guard hold(registry_.lock);
      --registry_.making;
    }
    registry_.changed.notify_all();
  }
  TMaking(const TMaking&) = delete;
  TMaking& operator=(const TMaking&) = delete;

 private:
  Registry& registry_;
};

// The text of the link held at `linkFd`.
std::string LinkText(int linkFd, const std::string& path, std::size_t length) {
  std::string text(kLongestLink, '\0');
  const ssize_t n = ::readlinkat(linkFd, "", text.data(), text.size());
  if (n < 0) FailAt(errno, path, length);
  if (static_cast<std::size_t>(n) >= text.size()) FailAt(ENAMETOOLONG, path, length);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// A folder held, with what it was when it was reached.
struct Reached {
  THeldFolderPtr folder;
  struct stat st {};
};

Reached Reach(int fd, const std::string& path, std::size_t length) {
  Reached reached{Hold(fd, path, length)};
  if (::fstat(reached.folder->Fd(), &reached.st) != 0) FailAt(errno, path, length);
  return reached;
}

}  // namespace

TMadeFolders::TMadeFolders(const std::string& folder) {
  try {
    if (folder.empty()) ThrowSystemError(ENOENT, folder);
    Walk(folder);
  } catch (...) {
    RemoveMade();
    throw;
  }
}

void TMadeFolders::Walk(const std::string& folder) {
  // One name at a time from a held folder, so that each step costs the
  // same however deep the path: "" and "." stay, ".." is the folder above
  // the one reached (as the system resolves it), a folder there already
  // is held as it is, a missing one is made and then held without
  // following anything, and a link's text is walked in its place, from
  // "/" when it begins with "/". What is left of the path asked for and
  // of each link being followed, the latest last:
  struct Pending {
    std::string text;
    std::size_t at = 0;
  };
  std::vector<Pending> pending;
  pending.reserve(kMostLinks + 1);
  pending.push_back({folder, 0});
  // How much of the path asked for the walk has reached, for a failure's message.
  const auto reachedLength = [&pending] {
    const Pending& asked = pending.front();
    return asked.at == 0 ? 0 : std::min(asked.at - 1, asked.text.size());
  };
  Reached here = Reach(::open(folder.front() == '/' ? "/" : ".", kHoldFlags), folder, 0);
  int links = 0;
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.at >= top.text.size()) {
      pending.pop_back();
      continue;
    }
    std::size_t end = top.text.find('/', top.at);
    if (end == std::string::npos) end = top.text.size();
    const std::string name = top.text.substr(top.at, end - top.at);
    top.at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Never a link, and no one else can lead it elsewhere.
      here = Reach(::openat(here.folder->Fd(), "..", kHoldFlags | O_NOFOLLOW), folder, reachedLength());
      continue;
    }
    for (int race = 0;; ++race) {
      const int fd = ::openat(here.folder->Fd(), name.c_str(), kLookFlags);
      if (fd >= 0) {
        Reached found = Reach(fd, folder, reachedLength());
        if (S_ISDIR(found.st.st_mode)) {
          closedToOthers_ = closedToOthers_ && EntryClosedToOthers(here.folder->Fd(), here.st, found.st);
          here = std::move(found);
          break;
        }
        if (!S_ISLNK(found.st.st_mode)) FailAt(ENOTDIR, folder, reachedLength());
        // A link someone else may have put there, or may swap, would lead
        // the download wherever they like: it is not followed.
        if (!EntryClosedToOthers(here.folder->Fd(), here.st, found.st)) {
          ThrowSystemError(EPERM, folder.substr(0, reachedLength()) +
                                      " (a link that another user may have put there is not followed)");
        }
        if (++links > kMostLinks) FailAt(ELOOP, folder, reachedLength());
        std::string text = LinkText(found.folder->Fd(), folder, reachedLength());
        if (text.empty()) FailAt(ENOENT, folder, reachedLength());
        if (text.front() == '/') here = Reach(::open("/", kHoldFlags), folder, reachedLength());
        pending.push_back({std::move(text), 0});
        break;
      }
      // A link leads to a folder that is there: nothing is made through
      // one (a dangling link stays dangling, as mkdir leaves it).
      if (errno != ENOENT || pending.size() > 1) FailAt(errno, folder, reachedLength());
      const TMaking making(name);
      if (::mkdirat(here.folder->Fd(), name.c_str(), kNewFolderMode) != 0) {
        // Made by someone else meanwhile: looked at again, as it is now.
        if (errno != EEXIST || race == kMostNameRaces) FailAt(errno, folder, reachedLength());
        continue;
      }
      Reached made =
          Reach(::openat(here.folder->Fd(), name.c_str(), kHoldFlags | O_NOFOLLOW), folder, reachedLength());
      // Only someone who may write the folder above could have put another
      // folder under the name since: one that is not this user's is not
      // recorded, so it is never removed.
      if (made.st.st_uid == ::geteuid())
        Record(TMadeFolder{here.folder, name, made.st.st_dev, made.st.st_ino});
      closedToOthers_ = closedToOthers_ && EntryClosedToOthers(here.folder->Fd(), here.st, made.st);
      here = std::move(made);
      break;
    }
  }
  target_ = std::move(here.folder);
}

TMadeFolders::~TMadeFolders() {
  target_.reset();  // held no longer once it may go
  RemoveMade();
}

void TMadeFolders::Keep() {
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  for (const auto& entry : made_) registry.folders.erase(entry.first);
  made_.clear();
}

void TMadeFolders::Record(TMadeFolder folder) {
  Registry& registry = Folders();
  try {
    // Room ahead, doubled as it fills, so that the last step below cannot
    // fail and the walk costs the same per folder however deep it goes.
    if (made_.size() == made_.capacity()) made_.reserve(std::max(kFirstMadeRoom, made_.capacity() * 2));
    // This list's copy does not hold the folder it lies in: the process's
    // list alone does, so that it goes when the folder is removed.
    TMadeFolder own{nullptr, folder.name, folder.device, folder.inode};
    // Listed even once an end has looked: the end waits for the folders
    // being made and takes them too, or, past its bound, leaves them here
    // for this download to remove.
    std::lock_guard hold(registry.lock);
    const std::uint64_t key = registry.lastKey + 1;
    registry.folders.emplace(key, folder);
    registry.lastKey = key;
    made_.emplace_back(key, std::move(own));
  } catch (...) {
    RemoveIfStillMade(folder.madeIn->Fd(), folder);  // not listed anywhere: nobody else would
    throw;
  }
}

void TMadeFolders::RemoveMade() {
  // Each is removed while still listed, so that an end meanwhile removes
  // it too rather than not at all; one that stays is left on the list.
  // Once removed, it is unlisted, and the folder it lay in is held no
  // longer (here or there) when that folder's turn comes.
  Registry& registry = Folders();
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    THeldFolderPtr madeIn;
    {
      std::unique_lock hold(registry.lock);
      auto listed = registry.folders.find(it->first);
      if (listed == registry.folders.end()) {
        // Taken by an end, which removes it, or gives it back when it
        // could not (a deeper folder this download made was still there).
        registry.changed.wait(hold, [&registry] { return !registry.endHolding; });
        listed = registry.folders.find(it->first);
        if (listed == registry.folders.end()) continue;
      }
      madeIn = listed->second.madeIn;
    }
    if (RemoveIfStillMade(madeIn->Fd(), it->second) == Removal::kSettled) Unlist(it->first);
  }
  made_.clear();
}

void TMadeFolders::Unlist(std::uint64_t key) {
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  registry.folders.erase(key);
}

void TFoldersAtEnd::RemoveEmpty() {
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    TMadeFolder& folder = it->second;
    if (!folder.madeIn) continue;  // removed already
    if (RemoveIfStillMade(folder.madeIn->Fd(), folder) == Removal::kSettled) folder.madeIn.reset();
  }
}

void TFoldersAtEnd::TakeThoseBeingMade(std::chrono::steady_clock::time_point until) {
  Registry& registry = Folders();
  std::unique_lock hold(registry.lock);
  registry.changed.wait_until(hold, until, [&registry] { return registry.making == 0; });
  folders_.merge(registry.folders);  // moves the nodes: no memory needed
}

void TFoldersAtEnd::GiveBack() {
  Registry& registry = Folders();
  {
    std::lock_guard hold(registry.lock);
    for (auto it = folders_.begin(); it != folders_.end();) {
      const auto next = std::next(it);
      if (it->second.madeIn) registry.folders.insert(folders_.extract(it));
      it = next;
    }
    registry.endHolding = false;
  }
  registry.changed.notify_all();
}

TFoldersAtEnd TakeMadeFoldersBeforeTermination() {
  TFoldersAtEnd taken;
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  registry.closed = true;
  registry.endHolding = true;
  taken.folders_.swap(registry.folders);
  return taken;
}

}  // namespace net
