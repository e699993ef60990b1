// The output side of a multi-part build: the part file being written, its
// capacity, and the step to the next part (a numbered block file beside the
// archive, or the same name on the next spanned disk). Local headers and
// central records are placed by the build, which asks RoomLeftInPart first;
// entry data are staged whole and then poured over as many parts as they
// need.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "multipart/multi_mode.h"
#include "stream/lfn_file_stream.h"

namespace datamend {

struct PartOutputOptions {
  TMultiMode mode = TMultiMode::mmBlocks;
  std::string zipName;
  // Capacity of the first part (bytes free on the first disk, or the first
  // block's size); later blocks take blockSize.
  int64_t firstCapacity = 0;
  int64_t blockSize = 0;
  bool writeDiskLabels = true;
  bool flushFilesOnClose = false;
};

struct PartOutputHooks {
  // Spanned sets: asks for the next disk; nextDisk is the number users see,
  // name starts as the present part's name and comes back empty on refusal.
  // Unset: nobody can insert a disk, which counts as a refusal.
  std::function<void(int32_t nextDisk, std::string& name)> getNextDisk;
  std::function<void(int32_t diskNum)> prepareNextDisk;
  // Free bytes where the spanned part is written; -1 when unknown.
  std::function<int64_t()> driveFreeSpace;
  // A new part began: entries counted on "this part" start again at 0.
  std::function<void()> partBegun;
};

// Progress of one entry's copy from its staging file, continuing the counts
// the compression began.
struct StagedCopyProgress {
  std::function<void(int32_t percent)> filePercent;
  std::function<void(int32_t percent)> totalPercent;
  std::function<void()> pumpMessages;
  int64_t* bytesDone = nullptr;
  int64_t* totalBytes = nullptr;
};

class PartOutput {
 public:
  // output and outputName are the build's: they always hold the part being
  // written, so the build's clean-up removes exactly that file.
  PartOutput(PartOutputOptions options, PartOutputHooks hooks, std::unique_ptr<TLFNFileStream>& output,
             std::string& outputName);

  void OpenFirstPart();
  // Closes the current part and begins the next one.
  void NextOutputPart();
  // Capacity of the current part minus what its file holds; may be negative
  // when a record larger than a whole part had to go in anyway.
  int64_t RoomLeftInPart() const;
  // 0 for the first part.
  int32_t PartNumber() const { return part_; }
  TStream& Stream() { return *output_; }

  // Copies the staged bytes of one entry into the parts, beginning new
  // parts as each fills. A part that ends exactly with the data is
  // followed at once by the next one.
  void CopyStagedDataToParts(TStream& staged, int64_t uncompressedSize, const StagedCopyProgress& progress);

  // Labels the disk of the current part (spanned sets on A: or B: only).
  void WriteDiskLabel() const;

  // Makes the last part durable and closes it; a lone block takes the
  // archive's own name. Returns the name the component goes on with: the
  // last block, the lone block's archive name, or the spanned name.
  std::string Finish();

 private:
  void createPart();
  void closePart();

  PartOutputOptions options_;
  PartOutputHooks hooks_;
  std::unique_ptr<TLFNFileStream>& output_;
  std::string& outputName_;
  int32_t part_ = 0;
  int64_t capacity_ = 0;
};

}  // namespace datamend
