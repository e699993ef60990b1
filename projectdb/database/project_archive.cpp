#include "database/project_archive.h"

#include <sys/stat.h>

#include "common/gbk_text.h"
#include "database/data_path.h"
#include "database/database_errors.h"
#include "database/file_name_check.h"
#include "database/file_paths.h"
#include "support/ascii_text.h"
#include "support/exceptions.h"
#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

// Extensions (ASCII upper case) of the project files whose members are
// enciphered.
constexpr std::string_view kProtectedExtensions[] = {"JGCX", "JSHX"};

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  return sys::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

std::string MemberKey(std::string_view name) {
  return datamend::UpperAscii(name);
}

bool IsProtectedFileName(std::string_view fileName) {
  const std::string extension = GbkUpperCase(ExtensionOf(fileName));
  for (std::string_view protectedExtension : kProtectedExtensions) {
    if (extension == protectedExtension) return true;
  }
  return false;
}

TProjectArchive::TProjectArchive(std::string_view fileName, TPasswordRule rule, const std::string& password,
                                 TMissingFile missing)
    : fileName_(fileName), missing_(missing) {
  const auto path = FileSystemPathOf(fileName);
  if (!path) throw datamend::EFOpenError("Cannot open file: the name has no exact file-system form");
  fileSystemName_ = *path;
  pack_ = std::make_unique<datamend::TBexoPack>();
  pack_->SetZipName(fileSystemName_);
  pack_->SetRelativePaths(true);
  pack_->SetRootDir("");
  pack_->ArchiveMustExist = missing == TMissingFile::Refused;
  if (rule == TPasswordRule::Always ||
      (rule == TPasswordRule::ByExtension && IsProtectedFileName(fileName))) {
    pack_->Password = password;
  }
}

TProjectArchive::~TProjectArchive() = default;

void TProjectArchive::Open() {
  state_ = TArchiveState::NotOpened;
  pack_->OpenArchive();
  if (pack_->IsMultiPartSet()) {
    state_ = TArchiveState::MultiPart;
  } else if (pack_->DirectoryRebuilt()) {
    state_ = TArchiveState::Rebuilt;
  } else if (pack_->EndRecordMissing() && FileSizeOf(fileSystemName_) != 0) {
    state_ = TArchiveState::NoDirectory;
  } else {
    state_ = TArchiveState::Sound;  // an empty file is an archive without members
  }
}

int32_t TProjectArchive::FindMember(std::string_view memberName) const {
  const std::string wanted = MemberKey(memberName);
  for (int32_t i = pack_->EntryCount() - 1; i >= 0; --i) {
    if (MemberKey(pack_->EntryFullName(i)) == wanted) return i;
  }
  return -1;
}

bool TProjectArchive::Extract(int32_t index, datamend::TMemoryStream& into) {
  into.Clear();
  bool sound = false;
  try {
    sound = pack_->ExtractIndexToStream(&into, index) == 1;
  } catch (const std::exception&) {
    sound = false;
  }
  if (!sound) into.Clear();
  into.SetPosition(0);
  return sound;
}

void TProjectArchive::CheckRewritable(const std::string& reportedName) {
  if (rewritable_) return;
  if (FileExists(fileName_)) {
    if (state_ == TArchiveState::NotOpened) Open();
    if (state_ != TArchiveState::Sound) throw ESaveTableError(reportedName);
  } else if (missing_ == TMissingFile::Refused) {
    throw ESaveTableError(reportedName);
  }
  rewritable_ = true;
}

int32_t TProjectArchive::Store(datamend::TMemoryStream& stream, const std::string& dataPath,
                               const std::string& name) {
  // The member would be listed in another folder than the one it is stored
  // for: it would never be read back, and each store would add a copy.
  if (!DataPathHolds(dataPath)) throw ESaveTableError(name);
  CheckRewritable(name);
  // The writer replaces the first of two members of one name, while readers
  // take the later one: the stored data would never be read back.
  const std::string memberName = dataPath + name;
  const std::string key = MemberKey(memberName);
  int32_t holders = 0;
  for (int32_t i = 0; i < pack_->EntryCount(); ++i) {
    if (MemberKey(pack_->EntryFullName(i)) == key) ++holders;
  }
  if (holders > 1) throw ESaveTableError(name);
  return pack_->AddStreamEntry(&stream, memberName);
}

}  // namespace projectdb
