#pragma once
// A downloaded file that has taken its place, held for the step after:
// handing it to an opener. Downloaded code is opened only when no one but
// the user and root can change it or lead its name elsewhere, from the
// moment it was placed to the moment the opener starts: its own access
// gives no one else write, no one else may change the folder it lies in
// or any folder above, and its name there still leads to the very file
// placed. Otherwise an opener could be handed someone else's file, or
// content changed after its hash was checked.
#include <string>

#include "net/held_folder.h"

namespace net {

class TPlacedFile {
 public:
  // `fileFd`: the placed file, held with O_PATH (so that holding it keeps
  // no one from running it); taken, and -1 when it could not be held.
  TPlacedFile(THeldFolderPtr folder, std::string name, int fileFd);
  ~TPlacedFile();
  TPlacedFile(TPlacedFile&& other) noexcept;
  TPlacedFile& operator=(TPlacedFile&&) = delete;
  TPlacedFile(const TPlacedFile&) = delete;
  TPlacedFile& operator=(const TPlacedFile&) = delete;

  // Whether the file may be opened, and the absolute path to hand the
  // opener: the folder's path as the system knows it now, without links
  // or "..", and the file's name. `walkClosedToOthers`: no one else could
  // change the folders the walk to it went through. Checked just before
  // the opener starts.
  struct Openable {
    bool ok = false;
    std::string path;    // when ok
    std::string reason;  // why not, otherwise
  };
  Openable CheckOpenable(bool walkClosedToOthers) const;

 private:
  THeldFolderPtr folder_;
  std::string name_;
  int fileFd_;
};

}  // namespace net
