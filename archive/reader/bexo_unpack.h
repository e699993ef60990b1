// The archive reader: opens an archive of the format's own zip variant, reads
// its central directory into entry objects, lists entries and comments,
// moves between the parts of a multi-part set and extracts members into
// memory streams or files. The writer derives from it, so the five virtual
// operations below are the points where it changes behaviour.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/archive_cipher.h"
#include "lib/dos_date_time.h"
#include "multipart/multi_mode.h"
#include "records/end_central.h"
#include "records/sorted_zip.h"
#include "records/zip_header_info.h"
#include "stream/lfn_file_stream.h"
#include "stream/stream.h"

namespace datamend {

namespace codec {
class ExtractionBuffers;
}

enum class TUZOverwriteMode : uint8_t { Prompt, Always, Never, ifNewer, ifOlder };
enum class TIncompleteZipMode : uint8_t { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum class TSkipReason : uint8_t { srBadPassword, srNoOverwrite, srFileOpenError, srCreateError };

class TBexoUnPack;

using TStartUnzipInfo =
    std::function<void(TBexoUnPack& sender, int32_t numFiles, int64_t totalBytes, bool& stopNow)>;
using TFilePercentDone = std::function<void(TBexoUnPack& sender, int32_t percent)>;
using TTotalPercentDone = std::function<void(TBexoUnPack& sender, int32_t percent)>;
using TStartUnZipEvent =
    std::function<void(TBexoUnPack& sender, int32_t fileIndex, std::string& fileName, bool& skip)>;
using TEndUnZipEvent =
    std::function<void(TBexoUnPack& sender, int32_t fileIndex, const std::string& fileName)>;
using TPromptForOverwrite =
    std::function<void(TBexoUnPack& sender, bool& overwriteIt, int32_t fileIndex, std::string& fileName)>;
using TSkippingFile = std::function<void(TBexoUnPack& sender, TSkipReason reason, const std::string& fileName,
                                         int32_t fileIndex, bool& retry)>;
using TBadPassword = std::function<void(TBexoUnPack& sender, int32_t fileIndex, std::string& newPassword)>;
using TBadCRC =
    std::function<void(TBexoUnPack& sender, uint32_t calcCrc, uint32_t storedCrc, int32_t fileIndex)>;
using TIncompleteZip = std::function<void(TBexoUnPack& sender, TIncompleteZipMode& incompleteMode)>;
using TGetNextDisk = std::function<void(TBexoUnPack& sender, int32_t nextDisk, std::string& fileName)>;
using TUnZipComplete = std::function<void(TBexoUnPack& sender, int32_t fileCount)>;
using TGetNextBuffer = std::function<void(TBexoUnPack& sender, char*& buffer, const std::string& fileName,
                                          int32_t amountUsed, int32_t bufferNum, bool& quit)>;

class TBexoUnPack : public ArchiveCipher {
 public:
  // The component's version stamp; nothing can change it.
  static constexpr int32_t kThisVersion = 223;

  TBexoUnPack();
  virtual ~TBexoUnPack();
  TBexoUnPack(const TBexoUnPack&) = delete;
  TBexoUnPack& operator=(const TBexoUnPack&) = delete;

  // Settings and handlers of another reader; a directory already read stays.
  virtual void Assign(const TBexoUnPack& source);
  virtual void Loaded();

  // --- the five points a writer overrides, in this order ---
  virtual void SetZipName(const std::string& value);
  virtual bool GetCheckDiskLabels() const { return checkDiskLabels_; }
  virtual void SetCheckDiskLabels(bool value) { checkDiskLabels_ = value; }
  virtual TMultiMode GetMultiMode() const { return multiMode_; }
  virtual void SetMultiMode(TMultiMode value) { multiMode_ = value; }

  // --- settings ---
  int32_t ThisVersion() const { return kThisVersion; }
  void SetThisVersion(int32_t /*ignored*/) {}
  const std::string& GetZipName() const { return zipName_; }
  void SetDestDir(const std::string& value);
  const std::string& GetDestDir() const { return destDir_; }
  void SetRootDir(const std::string& value);
  const std::string& RootDir() const { return rootDir_; }
  void SetFilesList(const std::vector<std::string>& lines) { FilesList = lines; }
  void SetPartCount(int32_t n) { partCount_ = n; }
  int32_t PartCount() const { return partCount_; }

  TZipSortMode SortMode = TZipSortMode::ByNone;
  bool RecreateDirs = false;
  TUZOverwriteMode OverwriteMode = TUZOverwriteMode::Prompt;
  std::vector<std::string> FilesList;
  bool DoAll = false;
  TIncompleteZipMode IncompleteZipMode = TIncompleteZipMode::izAssumeMulti;
  bool KeepZipOpen = false;
  bool DoProcessMessages = true;
  bool RetainAttributes = true;
  bool ReplaceReadOnly = false;
  bool FlushFilesOnClose = false;
  bool OEMConvert = true;
  std::string Password;
  // Set by the application (from a message handler that runs during a long
  // loop) to stop the operation at its next poll.
  bool CancelRequested = false;

  // --- events (OnDecrypt is the cipher's) ---
  TStartUnzipInfo OnStartUnZipInfo;
  TFilePercentDone OnFilePercentDone;
  TTotalPercentDone OnTotalPercentDone;
  TStartUnZipEvent OnStartUnZip;
  TEndUnZipEvent OnEndUnZip;
  TPromptForOverwrite OnPromptForOverwrite;
  TSkippingFile OnSkippingFile;
  TBadPassword OnBadPassword;
  TBadCRC OnBadCRC;
  TIncompleteZip OnInCompleteZip;
  TGetNextDisk OnGetNextDisk;
  TUnZipComplete OnUnZipComplete;
  TGetNextBuffer OnGetNextBuffer;

  // --- opening, reading, closing ---
  void OpenArchive();
  void EnsureArchiveOpen();
  void ReleaseArchiveStream();
  void CloseArchive();
  void ApplySortMode(TZipSortMode mode);

  // --- entries; an index counts in the sorted view ---
  int32_t EntryCount() const;
  std::string EntryFileName(int32_t i) const;
  std::string EntryDirectory(int32_t i) const;
  std::string EntryFullName(int32_t i) const;
  TDateTime EntryDateTime(int32_t i) const;
  std::string GetEntryComment(int32_t i);
  void SetEntryComment(int32_t i, const std::string& text);
  std::string GetArchiveComment();
  void SetArchiveComment(const std::string& text);
  TZipHeaderInfo* SetEntrySelected(int32_t i, bool value);
  int32_t SelectedCount() const { return selectedCount_; }
  TZipHeaderInfo* NewHeaderInfo() const;

  // --- parts of a multi-part set ---
  // Opens part n (1-based) and makes it the archive stream.
  TStream* SwitchToDisk(int32_t n);
  TStream* SelectDisk(int32_t n) { return SwitchToDisk(n); }
  void NextPartForHeader(TZipHeaderInfo& entry, TStream*& stream);
  void DefaultGetNextDisk(TBexoUnPack& sender, int32_t nextDisk, std::string& fileName);

  // --- extraction ---
  // Every entry whose folder and file name match name (a mask, letter case
  // folded) into stream, one after another; the number with a correct CRC.
  int32_t ExtractNamedToStream(TMemoryStream* stream, const std::string& name);
  // Entry i (and any other selected entry) into stream.
  int32_t ExtractIndexToStream(TMemoryStream* stream, int32_t i);

  // The entry as the sorted view holds it (for callers that need fields the
  // operations above do not give).
  const TZipHeaderInfo& Entry(int32_t i) const;
  const TEndCentral& EndRecord() const { return endRecord_; }
  // What the last read of the directory found out about the file (all
  // false once the archive is closed or renamed):
  // its directory could not be used and was rebuilt from the local records;
  bool DirectoryRebuilt() const { return rebuilding_; }
  // its end record names a later part: a set of part files or disks;
  bool IsMultiPartSet() const { return endRecord_.ThisPart > 0; }
  // it has no valid end record, neither it nor a side file (opened with the
  // default settings, it has no entries).
  bool EndRecordMissing() const { return endRecordMissing_; }
  int32_t CurrentPart() const { return currentPart_; }

 protected:
  void ReadCentralDirectory(TStream& stream);
  bool RebuildDirectoryFromLocalHeaders();
  // Extraction run over the chosen entries; the number extracted.
  int32_t ExtractSelected(TStream& archiveStream);
  // One entry of the run; a failure names the archive and the entry.
  void ExtractEntry(int32_t i);
  void SkipEntry();
  // The disk path of the entry in hand (its folder for a folder entry) below
  // the destination folder; none when its name would place it elsewhere.
  std::optional<std::string> DestinationPath() const;

  // Raises EListError "Index %d is out of range" unless 0 <= i < EntryCount.
  void CheckIndex(int32_t i) const;
  // Lets pending messages run, then raises EUserCanceled when the
  // application asked to cancel (clearing the request).
  void PollCancel();
  bool IsMultiPart() const { return GetMultiMode() != TMultiMode::mmNone; }
  TStream* ArchiveStream() const { return archiveStream_.get(); }
  TSortedZip* Directory() const { return directory_.get(); }
  TEndCentral& EndRecordRef() { return endRecord_; }
  // Takes the archive file's present date as the one its directory was read
  // at: the writer installs the directory of the archive it has just written.
  void RecordArchiveFileDate();
  // The part whose file is ZipName (0 for the first).
  void SetCurrentPart(int32_t part) { currentPart_ = part; }
  // Every change of the directory goes through here (null drops it): what
  // points into the old one (the sorted view, the entries the last run
  // marked) goes with it, and the selection is counted in the new one.
  void ReplaceDirectory(std::unique_ptr<TSortedZip> directory);

  // The archive file, kept open between operations only with KeepZipOpen.
  std::unique_ptr<TLFNFileStream> archiveStream_;
  // Physical order, owning every entry.
  std::unique_ptr<TSortedZip> directory_;
  // A view in another order, owning nothing; null when the view is the
  // directory itself.
  std::unique_ptr<TSortedZip> sortedView_;
  TEndCentral endRecord_;
  TZipHeaderInfo entryTemplate_;

 private:
  TSortedZip* view() const { return sortedView_ ? sortedView_.get() : directory_.get(); }
  void dropDirectory();
  // The directory as recorded cannot be used: rebuilds it from the local
  // records and returns the stream to read on from, or gives up.
  TStream* rebuildOrGiveUp();
  // Whether the central records read from `source` fill the directory
  // exactly as the end record gives its offset and size.
  bool directoryEndsAsRecorded(TStream& source) const;
  // Closes the archive and raises EBadZipFile.
  [[noreturn]] void giveUpDirectory();
  void newEmptyDirectory();
  // The modification time of the archive file under the stream.
  int64_t streamFileDate() const;
  bool labelMatches(int32_t n) const;
  std::string readCommentBytes(int64_t position, uint16_t length);
  // Runs `load` on the open archive, then puts the stream back where it
  // stood (released again unless the archive spans parts), also on a throw;
  // a failure names the member whose comment it is (none: the archive's).
  std::string loadCommentKeepingPosition(const std::string& member, const std::function<std::string()>& load);

  // Extraction helpers (extraction.cpp).
  // Marks the entries of a run; the number chosen. onlyIndex >= 0 when that
  // entry alone can be chosen, so the run visits nothing else.
  int32_t chooseEntries(int32_t& onlyIndex);
  // One run into `stream` of what `choose` selects (on the open archive); the
  // run's memory target and index hint are cleared again, also on a throw.
  int32_t extractToMemory(TMemoryStream* stream, const std::function<void()>& choose);
  bool passwordAccepted(int32_t i);
  bool prepareDiskTarget(int32_t i, const std::string& path, std::unique_ptr<TLFNFileStream>& file);
  bool overwriteAllowed(int32_t i, const std::string& path);
  void skipWith(TSkipReason reason, const std::string& name, int32_t i);
  void extractEntry(int32_t i);

  std::string zipName_;
  std::string destDir_;
  std::string rootDir_;
  TMultiMode multiMode_ = TMultiMode::mmNone;
  bool checkDiskLabels_ = true;
  int32_t partCount_ = 1;
  int32_t currentPart_ = 0;
  bool rebuilding_ = false;
  bool endRecordMissing_ = false;
  int64_t fileDate_ = 0;
  int32_t selectedCount_ = 0;

  // State of an extraction run.
  TMemoryStream* memoryTarget_ = nullptr;
  bool byIndex_ = false;
  int32_t indexHint_ = -1;
  // Entries marked by the last run (all of them belong to the directory).
  std::vector<TZipHeaderInfo*> markedEntries_;
  int64_t totalBytes_ = 0;
  int64_t bytesDone_ = 0;
  int32_t extracted_ = 0;
  bool retry_ = false;
  bool skipRetryFlag_ = false;
  // The decoders' blocks, made by the first run and kept for the next ones:
  // a caller extracting member after member makes a run for each.
  std::unique_ptr<codec::ExtractionBuffers> buffers_;
  // Raised inside the decoder by something that is not the codec's (a part
  // that could not be opened); passed on once the decoder has unwound.
  std::exception_ptr pendingError_;

  friend class ReaderExtractIo;
};

}  // namespace datamend
