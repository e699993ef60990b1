#include "net/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include "net/kept_attributes.h"
#include "net/made_folders.h"

namespace net {

// What an end must know of one partial file. `path` is fixed before the
// entry is listed and `backup` before `backupNamed` is first set; the rest
// is guarded by the list's lock.
struct TPartialEntry {
  std::string path;
  std::string backup;         // the second name of the target a placement replaces
  bool writing = false;       // a write is under way
  bool stepUnderWay = false;  // a step of the placement is under way
  bool named = true;          // the file still has its partial name
  bool backupNamed = false;   // the backup's name may be the placement's
  int endRound = 0;           // the end's: in which round it is removed
};

namespace {

constexpr const char* kNamePrefix = ".download-";
constexpr int kNameLetters = 6;
// Fresh names to try before giving up; a clash is already unlikely.
constexpr int kNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the process umask, as any new file
// A placement step takes microseconds on a local disk; one that a share
// holds is waited for this long before the end removes what the
// placement made. Past it, the end's removal waits in the kernel behind
// the step instead (both need the same folder or file), for as long as
// the process lasts.
constexpr std::chrono::milliseconds kPlacementStepWait{200};
// An end that finds another one removing the files waits for it this long
// at most (its wait for placement steps and a margin for its removals),
// so that ending the process does not cut the other short.
constexpr std::chrono::milliseconds kOtherEndWait = 2 * kPlacementStepWait;

// The partial files that exist now, so that an ending process can remove
// them and what their placements made; once closed, no new file, write or
// placement step may begin. Held only to look entries up: what waits on a
// file system is done outside it.
struct Registry {
  std::mutex lock;
  std::condition_variable stepEnded;
  std::condition_variable endDone;
  std::map<std::string, std::shared_ptr<TPartialEntry>> entries;
  bool closed = false;
  bool endUnderWay = false;  // an end is removing what it took
};

Registry& Partials() {
  static Registry registry;
  return registry;
}

// The rounds in which an end removes files: those nobody works on first,
// then those whose placement step it has waited for, and last those whose
// write may be held by a file system that does not answer.
enum EndRound { kIdle, kPlacing, kWriting };

std::string FreshName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string name = kNamePrefix;
  for (int i = 0; i < kNameLetters; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The permission bits a replacing file takes over. The set-user-ID,
// set-group-ID and sticky bits are not among them: new content from the
// network gains no rights that the old file had.
constexpr mode_t kKeptModeBits = 0777;
// Read and write for the owner.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// Gives the new file open at `fd` what the regular file `old` at `path`
// it replaces had, as far as the caller may: its owner (only root may give
// a file away), its group (root, or a caller that belongs to it), its
// access ACL and "user." attributes, and its mode. Where the file becomes
// the caller's instead of its old owner's, the caller keeps reading and
// writing it, so that the download can still be opened. Nothing of this
// fails the download.
void KeepOwnerGroupAndMode(int fd, const std::string& path, const struct stat& old) {
  if (::geteuid() == 0) {
    (void)::fchown(fd, old.st_uid, old.st_gid);
  } else {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // refused unless the caller belongs to it
  }
  KeepAclAndUserAttributes(path.c_str(), fd);
  struct stat now {};
  mode_t mode = old.st_mode & kKeptModeBits;
  if (::fstat(fd, &now) == 0 && now.st_uid != old.st_uid) mode |= kOwnerReadWrite;
  (void)::fchmod(fd, mode);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself has happened; this only hastens it to disk
  ::fsync(fd);
  ::close(fd);
}

// Whether `entry` is still in the list: the process's end has not taken it.
bool Listed(const std::shared_ptr<TPartialEntry>& entry) {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  const auto it = registry.entries.find(entry->path);
  return it != registry.entries.end() && it->second == entry;
}

void Unlist(const std::shared_ptr<TPartialEntry>& entry) {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  const auto it = registry.entries.find(entry->path);
  if (it != registry.entries.end() && it->second == entry) registry.entries.erase(it);
}

// Marks a write as under way for as long as it lives; none begins once the
// process is ending, so that the end knows every write that may hold it.
class WriteUnderWay {
 public:
  explicit WriteUnderWay(TPartialEntry& entry) : entry_(entry) {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    if (registry.closed) Fail(ECANCELED, entry_.path);
    entry_.writing = true;
  }
  ~WriteUnderWay() {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    entry_.writing = false;
  }
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;

 private:
  TPartialEntry& entry_;
};

// One step of a placement, which a share may hold for long: marked under
// way while it runs, so that an end waits for it before it looks at what
// the placement has made. None begins once the process is ending; what
// the step did is recorded as it ends.
class StepUnderWay {
 public:
  // With kNamesBackup the step may give the backup its name: from its
  // start on, an end removes that name.
  enum Kind { kPlain, kNamesBackup };

  explicit StepUnderWay(TPartialEntry& entry, Kind kind = kPlain) : entry_(entry) {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    begun_ = !registry.closed;
    if (!begun_) return;
    entry_.stepUnderWay = true;
    if (kind == kNamesBackup) entry_.backupNamed = true;
  }
  ~StepUnderWay() {
    if (!begun_) return;
    Registry& registry = Partials();
    {
      std::lock_guard hold(registry.lock);
      entry_.stepUnderWay = false;
      if (renamed_) entry_.named = false;
      if (backupGone_) entry_.backupNamed = false;
    }
    registry.stepEnded.notify_all();
  }
  StepUnderWay(const StepUnderWay&) = delete;
  StepUnderWay& operator=(const StepUnderWay&) = delete;

  // False once the process is ending: the step must not run.
  bool Begun() const { return begun_; }
  // The file has left its partial name for the target's.
  void Renamed() { renamed_ = true; }
  // The backup's name is not (or no longer) the placement's.
  void BackupGone() { backupGone_ = true; }

 private:
  TPartialEntry& entry_;
  bool begun_ = false;
  bool renamed_ = false;
  bool backupGone_ = false;
};

// Removes, for an end, the names that the files of `round` still have.
void RemoveRound(const std::map<std::string, std::shared_ptr<TPartialEntry>>& taken, EndRound round) {
  Registry& registry = Partials();
  for (const auto& [path, entry] : taken) {
    if (entry->endRound != round) continue;
    bool named = false;
    bool backupNamed = false;
    {
      std::lock_guard hold(registry.lock);
      named = entry->named;
      backupNamed = entry->backupNamed;
    }
    if (named) ::unlink(path.c_str());
    if (backupNamed) ::unlink(entry->backup.c_str());
  }
}

// Waits, for a moment at most, until no placement step among `taken` is
// under way; none begins any more.
void WaitForPlacementSteps(const std::map<std::string, std::shared_ptr<TPartialEntry>>& taken) {
  Registry& registry = Partials();
  std::unique_lock hold(registry.lock);
  registry.stepEnded.wait_for(hold, kPlacementStepWait, [&taken] {
    for (const auto& [path, entry] : taken) {
      if (entry->stepUnderWay) return false;
    }
    return true;
  });
}

}  // namespace

TPartialFile::TPartialFile(const std::string& folder) : folder_(folder) {
  Registry& registry = Partials();
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    auto entry = std::make_shared<TPartialEntry>();
    entry->path = folder + FreshName();
    {
      // The name is listed before the file exists, so that an end
      // meanwhile finds it.
      std::lock_guard hold(registry.lock);
      if (registry.closed) Fail(ECANCELED, folder);
      if (!registry.entries.emplace(entry->path, entry).second) continue;
    }
    fd_ = ::open(entry->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd_ < 0) {
      const int error = errno;
      Unlist(entry);
      if (error != EEXIST) Fail(error, entry->path);
      continue;
    }
    entry_ = std::move(entry);
  }
  if (fd_ < 0) Fail(EEXIST, folder);
  // An end that came while the file was being made looked for it too early.
  if (!Listed(entry_)) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(entry_->path.c_str());
    Fail(ECANCELED, entry_->path);
  }
}

TPartialFile::~TPartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_) return;
  bool named = false;
  bool backupNamed = false;
  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    const auto it = registry.entries.find(entry_->path);
    // Else the process's end has taken it, and removes it.
    if (it == registry.entries.end() || it->second != entry_) return;
    named = entry_->named;
    backupNamed = entry_->backupNamed;
  }
  // Removed while still listed, so that an end meanwhile removes them too
  // rather than not at all.
  if (named) ::unlink(entry_->path.c_str());
  if (backupNamed) ::unlink(entry_->backup.c_str());
  Unlist(entry_);
}

const std::string& TPartialFile::Path() const {
  return entry_->path;
}

void TPartialFile::Write(std::span<const std::uint8_t> bytes) {
  const WriteUnderWay underWay(*entry_);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno, entry_->path);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TPartialFile::Commit(const std::string& target, const std::string& backup) {
  TPartialEntry& entry = *entry_;
  const std::string& path = entry.path;
  // On a failure or an end from here on, the destructor or the end
  // removes the file and the backup's name, as far as they are still the
  // placement's; the target stays the old file.
  bool replacing = false;
  {
    const StepUnderWay step(entry);
    if (!step.Begun()) Fail(ECANCELED, path);
    struct stat st {};
    replacing = ::lstat(target.c_str(), &st) == 0;
    if (replacing && S_ISDIR(st.st_mode)) Fail(EISDIR, target);
    // A link at the target is replaced, never followed: nothing of it is kept.
    if (replacing && S_ISREG(st.st_mode)) KeepOwnerGroupAndMode(fd_, target, st);
  }
  {
    const StepUnderWay step(entry);
    if (!step.Begun()) Fail(ECANCELED, path);
    if (::fsync(fd_) != 0) Fail(errno, path);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno, path);
  }
  bool backedUp = false;
  if (replacing) {
    entry.backup = backup;
    StepUnderWay step(entry, StepUnderWay::kNamesBackup);
    if (!step.Begun()) Fail(ECANCELED, path);
    ::unlink(backup.c_str());
    // A second name for the old file, not a move: the target keeps its
    // name until the rename below replaces it in one step. Where the file
    // system has no such names, there is simply no backup.
    backedUp = ::link(target.c_str(), backup.c_str()) == 0;
    if (!backedUp) step.BackupGone();
  }
  {
    StepUnderWay step(entry);
    if (!step.Begun()) Fail(ECANCELED, path);
    if (::rename(path.c_str(), target.c_str()) != 0) Fail(errno, target);
    step.Renamed();
  }
  if (backedUp) {
    // Once the process is ending, its end removes the backup instead.
    StepUnderWay step(entry);
    if (step.Begun()) {
      ::unlink(backup.c_str());
      step.BackupGone();
    }
  }
  Unlist(entry_);
  committed_ = true;
  SyncFolder(folder_);
}

void RemovePartialFilesBeforeTermination() {
  Registry& registry = Partials();
  std::map<std::string, std::shared_ptr<TPartialEntry>> taken;
  {
    std::unique_lock hold(registry.lock);
    if (registry.closed) {
      // Another end (an orderly one, and the parent's loss meanwhile) has
      // taken them and may be waiting for a placement step.
      registry.endDone.wait_for(hold, kOtherEndWait, [&registry] { return !registry.endUnderWay; });
      return;
    }
    registry.closed = true;
    registry.endUnderWay = true;
    taken.swap(registry.entries);
    for (const auto& [path, entry] : taken) {
      entry->endRound = entry->writing ? kWriting : entry->stepUnderWay ? kPlacing : kIdle;
    }
  }
  const TFoldersAtEnd folders = TakeMadeFoldersBeforeTermination();
  RemoveRound(taken, kIdle);
  folders.RemoveEmpty();
  WaitForPlacementSteps(taken);
  RemoveRound(taken, kPlacing);
  folders.RemoveEmpty();
  {
    std::lock_guard hold(registry.lock);
    registry.endUnderWay = false;
  }
  registry.endDone.notify_all();
  // A write under way on a file system that does not answer holds its file
  // (the kernel locks it for the write) until the write returns.
  RemoveRound(taken, kWriting);
  folders.RemoveEmpty();
}

}  // namespace net
