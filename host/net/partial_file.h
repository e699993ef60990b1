#pragma once
// A new file written beside its target and put in place only once it is
// complete and on disk, so the target is at every moment either the old
// file or the whole new one, whatever way the process ends.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace net {

// A partial file's entry in the process's list, which an end works through.
struct TPartialEntry;

class TPartialFile {
 public:
  // Creates an empty file of a fresh name (".download-" and six letters or
  // digits) in `folder`, which ends with "/" and exists. Throws
  // std::system_error.
  explicit TPartialFile(const std::string& folder);
  // Removes the file, and what an unfinished Commit made, unless it was
  // committed.
  ~TPartialFile();
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // Appends all of `bytes` or throws std::system_error (a full disk, a file
  // size limit, ECANCELED once the process is ending).
  void Write(std::span<const std::uint8_t> bytes);

  // Syncs the file and moves it to `target` in one step. A regular file at
  // `target` hands its owner, group, mode, access ACL and "user."
  // attributes on to the new file, as far as the caller may set them (no
  // set-ID bits; a file that becomes the caller's stays readable and
  // writable by it). An existing target is
  // kept under the name `backup` as well until the new file has its name,
  // and `backup` is gone afterwards (a stale one too). A folder at
  // `target` is never replaced: that throws std::system_error, as does any
  // other failure and an end of the process that comes first, and the
  // target then stays as it was. Each step may wait long on a share; an
  // end that comes meanwhile removes what the placement has made and not
  // yet removed, and no further step begins.
  void Commit(const std::string& target, const std::string& backup);

  const std::string& Path() const;

 private:
  std::shared_ptr<TPartialEntry> entry_;  // shared with the process's list, for its end
  std::string folder_;
  int fd_ = -1;
  bool committed_ = false;
};

// For a process that is ending: removes the partial files of every
// download still running, the backups that placements under way have
// made and the folders the downloads made, and lets no new partial file,
// write, placement step or folder begin. Files whose write is under way go
// last, so that one held by a file system that does not answer holds back
// nothing else; a placement step under way is waited for a moment first.
// Needs no memory.
void RemovePartialFilesBeforeTermination();

}  // namespace net
