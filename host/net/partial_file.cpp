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
#include <utility>

#include "net/kept_attributes.h"
#include "net/made_folders.h"
#include "net/new_file_access.h"
#include "net/proc_fd_name.h"
#include "net/system_failure.h"

namespace net {

// What an end must know of one partial file: its names in the held
// folder. `folder` and `name` are fixed before the entry is listed and
// `backup` before `backupNamed` is first set; the rest is guarded by the
// list's lock.
struct TPartialEntry {
  THeldFolderPtr folder;
  std::string name;
  std::string backup;         // the second name of the target a placement replaces
  bool writing = false;       // a write is under way
  bool stepUnderWay = false;  // a step of the placement is under way
  bool named = true;          // the file still has its partial name
  bool backupNamed = false;   // the backup's name may be the placement's
  int fileFd = -1;            // the file's descriptor while its owner holds it open
  int endRound = 0;           // the end's: in which round it is removed
};

namespace {

constexpr const char* kNamePrefix = ".download-";
constexpr int kNameLetters = 6;
// Fresh names to try before giving up; a clash is already unlikely.
constexpr int kNameAttempts = 100;
// Its owner's alone while it fills; what others may do with it is given
// as it takes its place.
constexpr mode_t kPartialMode = 0600;
// A placement step takes microseconds on a local disk; one that a share
// holds is waited for this long before the end removes what the
// placement made. Past it, the end's removal waits in the kernel behind
// the step instead (both need the same folder or file), for as long as
// the process lasts.
constexpr std::chrono::milliseconds kPlacementStepWait{200};

// The partial files that exist now, so that an ending process can remove
// them and what their placements made; once closed, no new file, write or
// placement step may begin. Held only to look entries up: what waits on a
// file system is done outside it.
struct Registry {
  std::mutex lock;
  std::condition_variable stepEnded;
  std::condition_variable endDone;
  std::map<const TPartialEntry*, std::shared_ptr<TPartialEntry>> entries;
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

// The permission bits a replacing file takes over. The set-user-ID,
// set-group-ID and sticky bits are not among them: new content from the
// network gains no rights that the old file had.
constexpr mode_t kKeptModeBits = 0777;
// Read and write for the owner.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// Gives the new file open at `fd` what the regular file `old`, held at
// `oldFd`, it replaces had, as far as the caller may: its owner (only root may give
// a file away), its group (root, or a caller that belongs to it), its
// access ACL and "user." attributes, and its mode. Where the file becomes
// the caller's instead of its old owner's, the caller keeps reading and
// writing it, so that the download can still be opened. Nothing of this
// fails the download.
void KeepOwnerGroupAndMode(int fd, int oldFd, const struct stat& old) {
  if (::geteuid() == 0) {
    (void)::fchown(fd, old.st_uid, old.st_gid);
  } else {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // refused unless the caller belongs to it
  }
  KeepAclAndUserAttributes(TProcFdName(oldFd).c_str(), fd);
  struct stat now {};
  mode_t mode = old.st_mode & kKeptModeBits;
  if (::fstat(fd, &now) == 0 && now.st_uid != old.st_uid) mode |= kOwnerReadWrite;
  (void)::fchmod(fd, mode);
}

// Closes a descriptor when it goes.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

void SyncFolder(int folderFd) {
  // The folder is held only to be looked into; syncing it needs it open.
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself has happened; this only hastens it to disk
  const FdCloser closer(fd);
  ::fsync(fd);
}

// Whether `entry` is still in the list: the process's end has not taken
// it. Called with the list's lock held.
bool ListedLocked(const Registry& registry, const TPartialEntry& entry) {
  return registry.entries.find(&entry) != registry.entries.end();
}

void Unlist(const TPartialEntry& entry) {
  Registry& registry = Partials();
  std::lock_guard hold(registry.lock);
  registry.entries.erase(&entry);
}

// Removes the names of `entry` that are still its own, in its held folder.
void RemoveNames(const TPartialEntry& entry, bool named, bool backupNamed) {
  const int folderFd = entry.folder->Fd();
  if (named) ::unlinkat(folderFd, entry.name.c_str(), 0);
  if (backupNamed) ::unlinkat(folderFd, entry.backup.c_str(), 0);
}

// Marks a write as under way for as long as it lives; none begins once the
// process is ending, so that the end knows every write that may hold it.
class WriteUnderWay {
 public:
  explicit WriteUnderWay(TPartialEntry& entry) : entry_(entry) {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    if (registry.closed) ThrowSystemError(ECANCELED, entry_.name);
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
void RemoveRound(const std::map<const TPartialEntry*, std::shared_ptr<TPartialEntry>>& taken,
                 EndRound round) {
  Registry& registry = Partials();
  for (const auto& [key, entry] : taken) {
    if (entry->endRound != round) continue;
    bool named = false;
    bool backupNamed = false;
    {
      std::lock_guard hold(registry.lock);
      named = entry->named;
      backupNamed = entry->backupNamed;
    }
    RemoveNames(*entry, named, backupNamed);
  }
}

// Lets go, for an end, the folders of the files of `round` whose names
// are gone and on which no placement step is under way (none begins any
// more), so that the folders made above them can be removed one by one.
// The file's descriptor goes too (its owner keeps the number, which then
// holds /dev/null): an open file keeps its folder in the cache as well.
// A write under way keeps the file until it returns, and fails after.
void LetGoFolders(const std::map<const TPartialEntry*, std::shared_ptr<TPartialEntry>>& taken,
                  EndRound round) {
  Registry& registry = Partials();
  const int inertFd = ::open("/dev/null", O_PATH | O_CLOEXEC);
  const FdCloser closer(inertFd);
  for (const auto& [key, entry] : taken) {
    if (entry->endRound != round) continue;
    {
      // Under the lock: the owner closes the file only after it has said so here.
      std::lock_guard hold(registry.lock);
      if (entry->stepUnderWay) continue;
      if (entry->fileFd >= 0 && inertFd >= 0) ::dup3(inertFd, entry->fileFd, O_CLOEXEC);
    }
    entry->folder->LetGo();
  }
}

// Waits, for a moment at most, until no placement step among `taken` is
// under way; none begins any more.
void WaitForPlacementSteps(const std::map<const TPartialEntry*, std::shared_ptr<TPartialEntry>>& taken,
                           std::chrono::steady_clock::time_point until) {
  Registry& registry = Partials();
  std::unique_lock hold(registry.lock);
  registry.stepEnded.wait_until(hold, until, [&taken] {
    for (const auto& [key, entry] : taken) {
      if (entry->stepUnderWay) return false;
    }
    return true;
  });
}

}  // namespace

TPartialFile::TPartialFile(THeldFolderPtr folder) {
  Registry& registry = Partials();
  const int folderFd = folder->Fd();
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    auto entry = std::make_shared<TPartialEntry>();
    entry->folder = folder;
    entry->name = FreshName();
    {
      // The entry is listed before the file exists, so that an end
      // meanwhile finds it.
      std::lock_guard hold(registry.lock);
      if (registry.closed) ThrowSystemError(ECANCELED, entry->name);
      registry.entries.emplace(entry.get(), entry);
    }
    // Made owner-only, so that a folder's default ACL grants nothing
    // (its mask follows the mode's group bits) before it is removed.
    fd_ = ::openat(folderFd, entry->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   kPartialMode);
    if (fd_ < 0) {
      const int error = errno;
      Unlist(*entry);
      if (error != EEXIST) ThrowSystemError(error, entry->name);
      continue;
    }
    entry_ = std::move(entry);
  }
  if (fd_ < 0) ThrowSystemError(EEXIST, kNamePrefix);
  // An end that came while the file was being made looked for it too
  // early; and a file that cannot be made its owner's alone is not
  // written.
  bool listed = false;
  {
    std::lock_guard hold(registry.lock);
    listed = ListedLocked(registry, *entry_);
    if (listed) entry_->fileFd = fd_;
  }
  if (!listed || !MakeOwnerOnly(fd_)) {
    const int error = listed ? errno : ECANCELED;
    CloseFile();
    ::unlinkat(folderFd, entry_->name.c_str(), 0);
    Unlist(*entry_);
    ThrowSystemError(error, entry_->name);
  }
}

void TPartialFile::CloseFile() {
  if (fd_ < 0) return;
  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    entry_->fileFd = -1;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) ThrowSystemError(errno, entry_->name);
}

TPartialFile::~TPartialFile() {
  try {
    CloseFile();
  } catch (const std::system_error&) {
    // The file goes anyway, unless committed (and then it was closed before).
  }
  if (committed_) return;
  bool named = false;
  bool backupNamed = false;
  {
    Registry& registry = Partials();
    std::lock_guard hold(registry.lock);
    // Else the process's end has taken it, and removes it.
    if (!ListedLocked(registry, *entry_)) return;
    named = entry_->named;
    backupNamed = entry_->backupNamed;
  }
  // Removed while still listed, so that an end meanwhile removes them too
  // rather than not at all.
  RemoveNames(*entry_, named, backupNamed);
  Unlist(*entry_);
}

void TPartialFile::Write(std::span<const std::uint8_t> bytes) {
  const WriteUnderWay underWay(*entry_);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError(errno, entry_->name);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

TPlacedFile TPartialFile::Commit(const std::string& target, const std::string& backup) {
  TPartialEntry& entry = *entry_;
  const int folderFd = entry.folder->Fd();
  const char* name = entry.name.c_str();
  // On a failure or an end from here on, the destructor or the end
  // removes the file and the backup's name, as far as they are still the
  // placement's; the target stays the old file.
  bool replacing = false;
  {
    const StepUnderWay step(entry);
    if (!step.Begun()) ThrowSystemError(ECANCELED, entry.name);
    // What stands at the target, held so that what is taken over is
    // taken from what was looked at. A link there is replaced, never
    // followed: nothing of it is kept.
    const int oldFd = ::openat(folderFd, target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (oldFd < 0 && errno != ENOENT) ThrowSystemError(errno, target);
    const FdCloser closer(oldFd);
    replacing = oldFd >= 0;
    struct stat st {};
    if (replacing && ::fstat(oldFd, &st) != 0) ThrowSystemError(errno, target);
    if (replacing && S_ISDIR(st.st_mode)) ThrowSystemError(EISDIR, target);
    // The file's final access, set on it just before it takes its place.
    if (replacing && S_ISREG(st.st_mode)) {
      KeepOwnerGroupAndMode(fd_, oldFd, st);
    } else {
      GiveNewFileAccess(folderFd, fd_);
    }
  }
  // The file, held after its placement without keeping anyone from running
  // it; without it (no /proc), the file is placed but never opened.
  FdCloser placed(-1);
  {
    const StepUnderWay step(entry);
    if (!step.Begun()) ThrowSystemError(ECANCELED, entry.name);
    if (::fsync(fd_) != 0) ThrowSystemError(errno, entry.name);
    placed.Reset(::open(TProcFdName(fd_).c_str(), O_PATH | O_CLOEXEC));
    CloseFile();
  }
  bool backedUp = false;
  if (replacing) {
    entry.backup = backup;
    StepUnderWay step(entry, StepUnderWay::kNamesBackup);
    if (!step.Begun()) ThrowSystemError(ECANCELED, entry.name);
    ::unlinkat(folderFd, backup.c_str(), 0);
    // A second name for the old file, not a move: the target keeps its
    // name until the rename below replaces it in one step. Where the file
    // system has no such names, there is simply no backup.
    backedUp = ::linkat(folderFd, target.c_str(), folderFd, backup.c_str(), 0) == 0;
    if (!backedUp) step.BackupGone();
  }
  {
    StepUnderWay step(entry);
    if (!step.Begun()) ThrowSystemError(ECANCELED, entry.name);
    if (::renameat(folderFd, name, folderFd, target.c_str()) != 0) ThrowSystemError(errno, target);
    step.Renamed();
  }
  if (backedUp) {
    // Once the process is ending, its end removes the backup instead.
    StepUnderWay step(entry);
    if (step.Begun()) {
      ::unlinkat(folderFd, backup.c_str(), 0);
      step.BackupGone();
    }
  }
  Unlist(entry);
  committed_ = true;
  SyncFolder(folderFd);
  return TPlacedFile(entry.folder, target, placed.Release());
}

void RemovePartialFilesBeforeTermination() {
  Registry& registry = Partials();
  std::map<const TPartialEntry*, std::shared_ptr<TPartialEntry>> taken;
  {
    std::unique_lock hold(registry.lock);
    if (registry.closed) {
      // Another end (an orderly one, and the parent's loss meanwhile) has
      // taken them and may be waiting for a placement step: it is not cut
      // short, and the bound the first end set holds for both.
      registry.endDone.wait(hold, [&registry] { return !registry.endUnderWay; });
      return;
    }
    registry.closed = true;
    registry.endUnderWay = true;
    taken.swap(registry.entries);
    for (const auto& [key, entry] : taken) {
      entry->endRound = entry->writing ? kWriting : entry->stepUnderWay ? kPlacing : kIdle;
    }
  }
  // Folders being made and placement steps under way are waited for
  // together, within one moment.
  const auto stepsUntil = std::chrono::steady_clock::now() + kPlacementStepWait;
  TFoldersAtEnd folders = TakeMadeFoldersBeforeTermination();
  RemoveRound(taken, kIdle);
  LetGoFolders(taken, kIdle);
  folders.TakeThoseBeingMade(stepsUntil);
  folders.RemoveEmpty();
  WaitForPlacementSteps(taken, stepsUntil);
  RemoveRound(taken, kPlacing);
  LetGoFolders(taken, kPlacing);
  folders.RemoveEmpty();
  {
    std::lock_guard hold(registry.lock);
    registry.endUnderWay = false;
  }
  registry.endDone.notify_all();
  // A write under way on a file system that does not answer holds its file
  // (the kernel locks it for the write) until the write returns.
  RemoveRound(taken, kWriting);
  LetGoFolders(taken, kWriting);
  folders.RemoveEmpty();
  folders.GiveBack();
}

}  // namespace net
