#pragma once
// A folder held by its descriptor. Once a folder has been reached, every
// later step in it goes through this descriptor (openat, mkdirat,
// linkat, renameat, unlinkat), so that a folder renamed, removed or
// swapped for a link afterwards can never send a step anywhere else, and
// no step needs a path to resolve again. Shared by whoever still works in
// the folder: the descriptor closes with the last of them.
#include <memory>

namespace net {

class THeldFolder {
 public:
  // Takes `fd`, a folder opened with O_PATH | O_DIRECTORY | O_CLOEXEC.
  explicit THeldFolder(int fd) : fd_(fd) {}
  ~THeldFolder();
  THeldFolder(const THeldFolder&) = delete;
  THeldFolder& operator=(const THeldFolder&) = delete;

  int Fd() const { return fd_; }

  // For an end that removes the folder (or one above it) while other
  // threads still keep this: the number stays theirs, but from now on it
  // holds /dev/null, which no *at call takes for a folder, so a step that
  // still came would fail rather than act anywhere. Held no longer, the
  // folder no longer keeps every removed folder above it in the kernel's
  // cache, which each removal would walk again. Needs no memory.
  void LetGo() const;

 private:
  int fd_;
};

using THeldFolderPtr = std::shared_ptr<const THeldFolder>;

}  // namespace net
