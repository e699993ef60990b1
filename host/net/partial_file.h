#pragma once
// A new file written beside its target and put in place only once it is
// complete and on disk, so the target is at every moment either the old
// file or the whole new one, whatever way the process ends. Every step
// goes through the target's held folder; the file is its owner's alone
// until it takes its place, so no one else ever holds it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/held_folder.h"
#include "net/placed_file.h"

namespace net {

// A partial file's entry in the process's list, which an end works through.
struct TPartialEntry;

class TPartialFile {
 public:
  // Creates an empty file of a fresh name (".download-" and six letters or
  // digits) in the held `folder`, mode 0600 and without an ACL before a
  // byte is written. Throws std::system_error.
  explicit TPartialFile(THeldFolderPtr folder);
  // Removes the file, and what an unfinished Commit made, unless it was
  // committed.
  ~TPartialFile();
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // Appends all of `bytes` or throws std::system_error (a full disk, a file
  // size limit, ECANCELED once the process is ending).
  void Write(std::span<const std::uint8_t> bytes);

  // Gives the file its final access, syncs it and moves it to the name
  // `target` in the folder in one step. A regular file at `target` hands
  // its owner, group, mode, access ACL and "user." attributes on to the
  // new file, as far as the caller may set them (no set-ID bits; a file
  // that becomes the caller's stays readable and writable by it); where
  // nothing is replaced, the file gets what a file created there would
  // have. An existing target is kept under the name `backup` as well until
  // the new file has its name, and `backup` is gone afterwards (one there
  // before too). A folder at `target` is never replaced: that throws
  // std::system_error, as does any other failure and an end of the
  // process that comes first, and the target then stays as it was. Each
  // step may wait long on a share; an end that comes meanwhile removes
  // what the placement has made and not yet removed, and no further step
  // begins. Answers the file placed, held.
  TPlacedFile Commit(const std::string& target, const std::string& backup);

 private:
  // Closes the file, once the process's list no longer has its descriptor.
  void CloseFile();

  std::shared_ptr<TPartialEntry> entry_;  // shared with the process's list, for its end
  int fd_ = -1;
  bool committed_ = false;
};

// For a process that is ending: removes the partial files of every
// download still running, the backups that placements under way have
// made and the folders the downloads made (files first), and lets no new
// partial file, write, placement step or folder begin. Files whose write
// is under way go last, so that one held by a file system that does not
// answer holds back nothing else; a placement step under way is waited
// for a moment first. A second call waits until the first has removed
// all but the files whose write is under way, however long that takes:
// the caller's bound on the end keeps it. Needs no memory, and no path
// resolves again.
void RemovePartialFilesBeforeTermination();

}  // namespace net
