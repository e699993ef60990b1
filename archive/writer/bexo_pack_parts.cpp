// The writer component's side of multi-part sets: what a build needs from
// the component (its events, the drive's free space) and the side file
// written after a build of several parts.
#include <sys/statvfs.h>

#include <memory>

#include "lib/output_file.h"
#include "multipart/part_names.h"
#include "support/archive_errors.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"
#include "writer/bexo_pack.h"

namespace datamend {

namespace {
constexpr const char* kSideFileCreateFailed = "Unable to create Zip Configuration File to disk";
constexpr const char* kSideFileSaveFailed = "Unable to save Zip Configuration File to disk";
}  // namespace

// There are no drive letters here: the drive is the file system that holds
// the archive's folder.
int64_t TBexoPack::ArchiveDriveFreeSpace() const {
  struct statvfs fs {};
  if (sys::statvfs(FolderOf(GetZipName()).c_str(), &fs) != 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

PartOutputHooks TBexoPack::PartHooks() {
  PartOutputHooks hooks;
  if (OnGetNextDisk) {
    hooks.getNextDisk = [this](int32_t nextDisk, std::string& name) { OnGetNextDisk(*this, nextDisk, name); };
  }
  if (OnPrepareNextDisk)
    hooks.prepareNextDisk = [this](int32_t diskNum) { OnPrepareNextDisk(*this, diskNum); };
  hooks.driveFreeSpace = [this] { return ArchiveDriveFreeSpace(); };
  return hooks;
}

void TBexoPack::SaveSideFile() {
  if (!MultiZipInfo.SaveZipInfoOnFirstDisk || EndRecord().ThisPart == 0) return;
  if (GetMultiMode() == TMultiMode::mmSpan) {
    // The side file belongs on the first disk, beside the first part.
    try {
      SelectDisk(1);
    } catch (const Exception&) {
      // The set itself is complete; only its side file is not written.
      ShowMessageBox(kSideFileCreateFailed, "", MessageBoxAnswer::Ok);
      return;
    }
    ReleaseArchiveStream();
  }
  WriteConfigFile(SideFileName(GetZipName()));
}

void TBexoPack::WriteConfigFile(const std::string& name) {
  std::unique_ptr<TLFNFileStream> file;
  try {
    file = std::make_unique<TLFNFileStream>(name, kArchiveBufferSize, FlushFilesOnClose, fmCreate);
  } catch (const Exception&) {
    ShowMessageBox(kSideFileCreateFailed, "", MessageBoxAnswer::Ok);
    return;
  }
  try {
    TSortedZip* entries = Directory();
    for (int32_t i = 0; entries != nullptr && i < entries->Count(); ++i) {
      const TZipHeaderInfo* entry = entries->Entry(i);
      if (entry->CentralExtraLength == 0) {
        entry->WriteCentralHeader(*file);
      } else {
        // The side file carries no extra bytes.
        TZipHeaderInfo plain;
        plain.Assign(*entry);
        plain.CentralExtraLength = 0;
        plain.WriteCentralHeader(*file);
      }
    }
    EndRecord().WriteEndRecord(*file);
    if (!file->FlushWrites() || file->FlushFailed()) throw EWriteError("Side file not written: " + name);
    file.reset();
  } catch (const Exception&) {
    file.reset();
    // A side file cut short would be taken for a directory later.
    RemoveFileQuietly(name);
    ShowMessageBox(kSideFileSaveFailed, "", MessageBoxAnswer::Ok);
  }
}

}  // namespace datamend
