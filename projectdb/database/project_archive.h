#pragma once
// The archive object of one database operation: a writer component on the
// project file with the database's settings (relative member paths, no root
// folder, the password the operation calls for). Members are found by
// comparing names as text and extracted by index, so no name is ever read
// as a mask; members are stored or renamed only in a file the writer can
// rebuild without losing any of it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stream/stream.h"
#include "writer/bexo_pack.h"

namespace projectdb {

// What opening the project file found.
enum class TArchiveState {
  NotOpened,    // not opened yet, or the open failed (missing, unreadable, damaged beyond repair)
  NoDirectory,  // a file of one byte or more without an archive directory: it lists no members
  Rebuilt,      // the directory was damaged and had to be rebuilt from the members' own records
  MultiPart,    // one part of a multi-part set
  Sound,        // an archive (an empty file counts as one without members)
};

// What a store does with a project file that is not there.
enum class TMissingFile {
  Made,     // a new archive is made of the members stored
  Refused,  // the store fails
};

enum class TPasswordRule {
  ByExtension,  // the password when the file's extension is JGCX or JSHX (any letter case)
  None,
  Always,
};

class TProjectArchive {
 public:
  // `fileName` in GBK. Raises datamend::EFOpenError when the name has no
  // exact file-system form: no file can be opened or written under it.
  TProjectArchive(std::string_view fileName, TPasswordRule rule, const std::string& password,
                  TMissingFile missing = TMissingFile::Made);
  ~TProjectArchive();
  TProjectArchive(const TProjectArchive&) = delete;
  TProjectArchive& operator=(const TProjectArchive&) = delete;

  datamend::TBexoPack& Pack() { return *pack_; }
  const std::string& FileName() const { return fileName_; }

  // Reads the directory (OpenArchive); the reader's exceptions pass on.
  void Open();
  TArchiveState State() const { return state_; }

  // The later of the entries whose folder and file name together equal
  // `memberName`, ASCII letters compared without case; -1 when none.
  int32_t FindMember(std::string_view memberName) const;
  // Entry `index` into `into`, which is emptied first. False when the
  // member's bytes are not sound (nothing extracted with a correct CRC:
  // wrong or missing password, damaged data, or the extraction raised);
  // `into` is then left empty, so such bytes never reach a table.
  bool Extract(int32_t index, datamend::TMemoryStream& into);

  // Raises ESaveTableError(`reportedName`) unless the file is a sound
  // archive, or missing where a missing file is made: the writer would
  // rebuild anything else from what it could read, dropping the rest.
  // Opens the archive when it is not open.
  void CheckRewritable(const std::string& reportedName);
  // Stores `stream` as the member `name` of the folder `dataPath` after
  // CheckRewritable; the writer's result (1 when stored). The writer's
  // exceptions pass on; ESaveTableError(`name`) when the data path does not
  // hold (DataPathHolds) or the file holds that member twice.
  int32_t Store(datamend::TMemoryStream& stream, const std::string& dataPath, const std::string& name);

 private:
  std::string fileName_;
  std::string fileSystemName_;
  std::unique_ptr<datamend::TBexoPack> pack_;
  TArchiveState state_ = TArchiveState::NotOpened;
  bool rewritable_ = false;
  TMissingFile missing_;
};

// A member name as the archive writer tells members apart: every byte from
// "a" to "z" made upper case, the halves of double-byte characters included,
// so two names the writer would take for one member are one name here too.
std::string MemberKey(std::string_view name);

// True when the extension of `fileName` (GBK) asks for the archive password.
bool IsProtectedFileName(std::string_view fileName);

}  // namespace projectdb
