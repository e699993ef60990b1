// The steps of a build that differ when the archive is written in parts:
// every entry's data are staged in a temporary file and then poured into
// the parts, no record is split over two parts, and the directory may
// begin in one part and end in another.
#include <memory>

#include "lib/file_helpers.h"
#include "lib/output_file.h"
#include "multipart/side_file_reserve.h"
#include "support/archive_errors.h"
#include "writer/pack_build.h"

namespace datamend {

namespace {

// Deletes the staging file of one entry however its writing ends.
class StagingFile {
 public:
  StagingFile(const std::string& folder, bool flushOnClose) {
    std::unique_ptr<TFileStream> temp = MakeTempFile(folder);
    name_ = temp->FileName();
    stream_ = std::make_unique<TLFNFileStream>(std::move(temp), kArchiveBufferSize, flushOnClose);
  }
  ~StagingFile() {
    stream_.reset();
    RemoveFileQuietly(name_);
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  TLFNFileStream& Stream() { return *stream_; }

 private:
  std::string name_;
  std::unique_ptr<TLFNFileStream> stream_;
};

}  // namespace

void PackBuild::StartMultiPartBuild(size_t itemCount) {
  TSortedZip* held = old_.Directory();
  if (held != nullptr && held->Count() > 0) {
    // A multi-part build carries nothing over: writing it now would drop
    // every entry of the set that was opened.
    throw Exception("A multi-part archive cannot be updated: " + context_.zipName);
  }
  TMultiZipInfo& info = *context_.multiZipInfo;
  if (info.SaveZipInfoOnFirstDisk) {
    info.SaveOnFirstDisk = SideFileReserve(static_cast<int32_t>(itemCount), settings_.storePaths,
                                           info.SaveOnFirstDisk, context_.archiveCommentLength);
  }
  PartOutputOptions options;
  options.mode = info.MultiMode;
  options.zipName = context_.zipName;
  options.blockSize = info.BlockSize;
  options.writeDiskLabels = info.WriteDiskLabels;
  options.flushFilesOnClose = context_.flushFilesOnClose;
  if (info.MultiMode == TMultiMode::mmSpan) {
    const int64_t free = context_.partHooks.driveFreeSpace ? context_.partHooks.driveFreeSpace() : -1;
    options.firstCapacity = free - info.SaveOnFirstDisk;
  } else {
    options.firstCapacity = info.FirstBlockSize;
  }
  PartOutputHooks hooks = context_.partHooks;
  hooks.partBegun = [this] {
    if (newEnd_) newEnd_->EntriesOnThisPart = 0;
  };
  parts_ = std::make_unique<PartOutput>(std::move(options), std::move(hooks), output_, outputName_);
  // Compression and the copy into the parts each count every byte.
  totalBytes_ *= 2;
}

void PackBuild::PlaceLocalHeaderInParts(TZipHeaderInfo& entry) {
  if (entry.LocalHeaderSize() >= parts_->RoomLeftInPart()) parts_->NextOutputPart();
  entry.StartPart = static_cast<uint16_t>(parts_->PartNumber());
  entry.LocalHeaderOffset = static_cast<int32_t>(output_->Position());
}

void PackBuild::CompressIntoParts(TZipHeaderInfo& entry, TStream& source) {
  // Beside the archive: a folder the caller can write to, and one that is
  // not shared with other users.
  StagingFile staging(FolderOf(context_.zipName), false);
  CompressData(entry, source, staging.Stream());
  if (!staging.Stream().FlushWrites() || staging.Stream().FlushFailed()) throw ENotEnoughRoom();
  StagedCopyProgress progress{hooks_.filePercent, hooks_.totalPercent, [this] { PumpMessages(); },
                              &bytesDone_, &totalBytes_};
  parts_->CopyStagedDataToParts(staging.Stream(), entry.UncompressedSize, progress);
}

void PackBuild::WriteMultiPartDirectory() {
  int64_t partStart = output_->Position();
  newEnd_->DirectoryOffset = static_cast<int32_t>(partStart);
  newEnd_->DirectoryPart = static_cast<uint16_t>(parts_->PartNumber());
  int64_t directoryBytes = 0;
  for (int32_t i = 0; i < newDirectory_->Count(); ++i) {
    const TZipHeaderInfo* entry = newDirectory_->Entry(i);
    if (entry->CentralHeaderSize() > parts_->RoomLeftInPart()) {
      directoryBytes += output_->Position() - partStart;
      parts_->NextOutputPart();
      if (i == 0) {
        newEnd_->DirectoryOffset = 0;
        newEnd_->DirectoryPart = static_cast<uint16_t>(parts_->PartNumber());
      }
      partStart = 0;
    }
    // New entries only: no central extra bytes to carry.
    entry->WriteCentralHeader(*output_);
  }
  directoryBytes += output_->Position() - partStart;
  newEnd_->DirectorySize = static_cast<uint32_t>(directoryBytes);
  if (newEnd_->EndRecordSize() > parts_->RoomLeftInPart()) parts_->NextOutputPart();
  newEnd_->ThisPart = static_cast<uint16_t>(parts_->PartNumber());
  newEnd_->WriteEndRecord(*output_);
}

void PackBuild::FinishMultiPartBuild() {
  partCount_ = parts_->PartNumber() + 1;
  finalName_ = parts_->Finish();
}

}  // namespace datamend
