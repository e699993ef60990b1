#include "multipart/part_output.h"

#include <algorithm>
#include <vector>

#include "lib/file_helpers.h"
#include "lib/number_helpers.h"
#include "lib/output_file.h"
#include "multipart/part_names.h"
#include "support/archive_errors.h"
#include "support/ascii_text.h"

namespace datamend {

namespace {
// With a progress event the copy reports after pieces of this size.
constexpr int64_t kProgressPieceBytes = 16384;
// Without one it still moves through a bounded buffer of this size.
constexpr int64_t kCopyBufferBytes = 65536;
// Labels of spanned disks: this text, then the part number.
constexpr const char* kLabelPrefix = "PKBACK# ";
}  // namespace

PartOutput::PartOutput(PartOutputOptions options, PartOutputHooks hooks,
                       std::unique_ptr<TLFNFileStream>& output, std::string& outputName)
    : options_(std::move(options)), hooks_(std::move(hooks)), output_(output), outputName_(outputName) {}

void PartOutput::OpenFirstPart() {
  part_ = 0;
  capacity_ = options_.firstCapacity;
  outputName_ = options_.mode == TMultiMode::mmBlocks ? BlockFileName(options_.zipName, 1) : options_.zipName;
  createPart();
}

void PartOutput::createPart() {
  output_ =
      std::make_unique<TLFNFileStream>(outputName_, kArchiveBufferSize, options_.flushFilesOnClose, fmCreate);
  if (hooks_.partBegun) hooks_.partBegun();
}

// A completed part must be whole on disk before the next one is begun: a
// spanned disk is taken out after this.
void PartOutput::closePart() {
  if (!output_) return;
  if (!output_->FlushWrites() || output_->FlushFailed() || !SyncFile(LfnFileHandle(*output_))) {
    throw ENotEnoughRoom();
  }
  output_.reset();
}

int64_t PartOutput::RoomLeftInPart() const {
  return capacity_ - (output_ ? output_->Size() : 0);
}

void PartOutput::NextOutputPart() {
  if (options_.mode == TMultiMode::mmNone) return;
  if (options_.mode == TMultiMode::mmBlocks) {
    closePart();
    ++part_;
    outputName_ = BlockFileName(options_.zipName, part_ + 1);
    capacity_ = options_.blockSize;
  } else {
    closePart();
    WriteDiskLabel();
    std::string name = outputName_;
    // The completed part stays on its disk: from here on a failure has no
    // file of its own to remove until the next part exists.
    outputName_.clear();
    if (hooks_.getNextDisk) hooks_.getNextDisk(part_ + 2, name);
    if (!hooks_.getNextDisk || name.empty()) throw EUserCanceled(EUserCanceled::kZipOperation);
    ++part_;
    RemoveFileQuietly(name);
    if (hooks_.prepareNextDisk) hooks_.prepareNextDisk(part_ + 1);
    outputName_ = name;
    capacity_ = hooks_.driveFreeSpace ? hooks_.driveFreeSpace() : -1;
  }
  createPart();
}

void PartOutput::CopyStagedDataToParts(TStream& staged, int64_t uncompressedSize,
                                       const StagedCopyProgress& progress) {
  if (RoomLeftInPart() <= 0) NextOutputPart();
  const int64_t stagedSize = staged.Size();
  const int64_t fileTotal = uncompressedSize + stagedSize;
  int64_t fileDone = uncompressedSize;
  if (progress.totalPercent && progress.totalBytes != nullptr) {
    *progress.totalBytes -= uncompressedSize - stagedSize;
  }
  const bool reporting = progress.filePercent || progress.totalPercent;
  const int64_t pieceLimit = reporting ? kProgressPieceBytes : kCopyBufferBytes;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(pieceLimit, std::max<int64_t>(stagedSize, 1))));

  staged.Seek(0, soBeginning);
  int64_t left = stagedSize;
  int64_t chunk = left == 0 ? 0 : std::min(left, RoomLeftInPart());
  while (left > 0 && chunk > 0) {
    left -= chunk;
    for (int64_t moved = 0; moved < chunk;) {
      const auto piece =
          static_cast<int32_t>(std::min<int64_t>(chunk - moved, static_cast<int64_t>(buffer.size())));
      staged.ReadBuffer(buffer.data(), piece);
      if (output_->Write(buffer.data(), piece) != piece) throw ENotEnoughRoom();
      moved += piece;
      if (reporting) {
        fileDone += piece;
        if (progress.filePercent) {
          progress.filePercent(PercentOf(static_cast<int32_t>(std::min<int64_t>(fileTotal, INT32_MAX)),
                                         static_cast<int32_t>(std::min<int64_t>(fileDone, INT32_MAX))));
        }
        if (progress.totalPercent && progress.bytesDone != nullptr && progress.totalBytes != nullptr) {
          *progress.bytesDone += piece;
          progress.totalPercent(PercentOf64(*progress.bytesDone, *progress.totalBytes));
        }
      }
      if (progress.pumpMessages) progress.pumpMessages();
    }
    if (left > 0 || RoomLeftInPart() <= 0) {
      NextOutputPart();
      // A part with no room (a full disk, a block size of 0) would leave
      // the rest of the data unwritten.
      if (left > 0 && RoomLeftInPart() <= 0) throw ENotEnoughRoom();
    }
    chunk = std::min(left, RoomLeftInPart());
  }
}

void PartOutput::WriteDiskLabel() const {
  if (options_.mode != TMultiMode::mmSpan || !options_.writeDiskLabels || options_.zipName.empty()) return;
  const char drive = UpperAscii(options_.zipName[0]);
  if (drive != 'A' && drive != 'B') return;
  const std::string root = std::string(1, drive) + ":\\";
  // A disk that cannot be labelled is still a good part.
  (void)SetDiskLabel(root, "");
  (void)SetDiskLabel(root, kLabelPrefix + PartDigits(part_ + 1));
}

std::string PartOutput::Finish() {
  closePart();
  if (options_.mode == TMultiMode::mmSpan) {
    WriteDiskLabel();
    outputName_.clear();
    return options_.zipName;
  }
  if (part_ == 0) {
    if (!RenameOnSameDrive(outputName_, options_.zipName)) {
      throw EFCreateError("Cannot rename \"" + outputName_ + "\" to \"" + options_.zipName + "\"");
    }
    outputName_.clear();
    SyncParentDirectory(options_.zipName);
    return options_.zipName;
  }
  const std::string last = outputName_;
  outputName_.clear();
  return last;
}

}  // namespace datamend
